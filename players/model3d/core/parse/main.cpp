// model3d_parse FILE: reads a .x model and writes its records to standard output, so that a
// model the reading library cannot cope with takes down this process only.
#include <unistd.h>

#include <cstdio>

#include "players/model3d/core/model_import.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    model3d::ImportedModel model;
    std::string reason;
    const model3d::HResult code = model3d::ImportModel(argv[1], model, reason);
    const std::vector<uint8_t> bytes = model3d::SerializeModel(code, reason, model);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return 1;
        done += static_cast<size_t>(n);
    }
    return 0;
}
