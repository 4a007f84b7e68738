// Runs the desktop registration on its own, for the tests of an installed tree:
//   record <install folder>   writes the reader's install record (data folder: the product's)
//   register                  the reader's file types, uninstall entry and shortcuts
//   agent <installed agent>   registers a copy of the installed agent as an update does: the
//                             copy, links to the install's libraries beside it, its handler
#include <cstdio>
#include <string>

#include "companions/common/agent_registration.h"
#include "companions/common/fetched_files.h"
#include "companions/common/install_record.h"
#include "companions/common/updater_utils.h"
#include "platform/process.h"

#include <filesystem>
#include "companions/common/shell_registration.h"

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "record" && argc == 3)
        return WriteInstallRecord(Product::Reader, argv[2], ProductDataFolder(Product::Reader)) ? 0 : 1;
    if (command == "register") {
        RegisterShellEntries();
        CreateReaderShortcuts();
        return 0;
    }
    if (command == "agent" && argc == 3) {
        const std::string copy = RegisteredAgentPath();
        std::error_code ec;
        if (copy.empty() || !CreateFolderChain(copy.substr(0, copy.rfind('/'))) ||
            !std::filesystem::copy_file(argv[2], copy, std::filesystem::copy_options::overwrite_existing, ec))
            return 1;
        std::string why;
        if (!LinkCopiedProgramLibraries(copy, argv[2], why)) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return 1;
        }
        return RegisterActiveX(copy.c_str()) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: %s record <install folder> | register | agent <installed agent>\n", argv[0]);
    return 2;
}
