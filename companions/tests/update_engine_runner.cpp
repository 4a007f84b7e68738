// Runs the update engine's pieces in a process of their own, so tests can stop it at any
// step (SIGKILL) and start the next program on the install the way a user's machine would.
//   update_engine_runner run <list url> <key pem file> <install> <data> <serial file> [<step> <index>]
//     Loads and parses the list, runs the engine; at <step>/<index> it prints "paused" and
//     waits to be killed. Prints "result <n>", the errors text, and "left <name>" for each
//     file left in its temporary folder, then "listed".
//   update_engine_runner recover <install>      finishes an interrupted update
//   update_engine_runner find-install           prints the install folder found
//   update_engine_runner version                prints the program's own version
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "companions/common/install_record.h"
#include "companions/common/update_engine.h"
#include "companions/common/update_list.h"
#include "companions/common/updater_utils.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "find-install") {
        std::printf("install=%s\n", FindInstallFolder().c_str());
        return 0;
    }
    if (mode == "version") {
        std::printf("version=%s\n", GetOwnVersionString().c_str());
        return 0;
    }
    if (mode == "recover" && argc == 3) return RecoverInterruptedUpdate(argv[2]) ? 0 : 3;
    if (mode != "run" || (argc != 7 && argc != 9)) {
        std::fprintf(stderr, "usage: see the source\n");
        return 2;
    }
    std::ifstream keyFile(argv[3]);
    std::stringstream key;
    key << keyFile.rdbuf();
    CUpdateList list(argv[4], argv[5]);
    CUpdateList::LoadOptions options;
    options.publicKeyPem = key.str();
    options.serialFile = argv[6];
    options.allowHttp = true;
    options.timeouts = {3000, 3000};
    if (!list.Load(argv[2], options) || !list.Parse()) {
        std::printf("no list\n");
        return 4;
    }
    std::printf("temp=%s\n", list.GetTempFolder().c_str());
    std::fflush(stdout);
    CUpdateEngine engine(UpdateSinkHandle(), 3, &list);
    if (argc == 9) {
        const std::string step = argv[7];
        const int index = std::atoi(argv[8]);
        engine.SetStepHook([step, index](const char* at, int i) {
            if (step != at || index != i) return;
            std::printf("paused\n");
            std::fflush(stdout);
            for (;;) ::pause();
        });
    }
    const int result = engine.Run();
    std::printf("result %d\nerrors %s\nno space %d\n", result, engine.GetErrors().c_str(), engine.NoSpace() ? 1 : 0);
    // What the engine left in its temporary folder, listed here: the folder goes with the
    // program's end.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(list.GetTempFolder(), ec))
        std::printf("left %s\n", entry.path().filename().c_str());
    std::printf("listed%s\n", ec ? " (no folder)" : "");
    return 0;
}
