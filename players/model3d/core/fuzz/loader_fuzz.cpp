// Feeds arbitrary bytes to the model loader as a .x file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "players/model3d/core/model_scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The folder is made once per process and each input overwrites the same model.x, so a long
    // run does not fill the disk with files.
    static const std::string folder = [] {
        char pattern[] = "/tmp/model3d-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    const std::string path = folder + "/model.x";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    // Closing flushes the buffered bytes, which must be in the file before Load runs.
    std::fclose(f);
    model3d::ModelScene scene;
    scene.SetModelFile("model.x", folder);
    scene.Load();
    return 0;
}
