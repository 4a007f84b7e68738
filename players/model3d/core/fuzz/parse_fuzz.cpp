// Feeds arbitrary bytes to what the parse helper runs on a model file, in this process: the
// reading library, the records made from it and the answer written back. A crash of the
// helper only fails a load, so this is where the sanitizers see what crashes it.
#include <cstdint>
#include <string>

#include "players/model3d/core/model_import.h"

// The reading library leaves what it built behind when it gives up on some broken files (a
// broken animation after skin weights, for one). The helper reads every model in a child that
// exits at once, so those can never pile up; only leaks from the library's own allocations are
// left out of the report, ours still count.
extern "C" const char* __lsan_default_suppressions() { return "leak:libassimp.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    model3d::ImportedModel model;
    std::string reason;
    const model3d::HResult code = model3d::ImportModelBytes(data, size, model, reason);
    const std::vector<uint8_t> answer = model3d::SerializeModel(code, reason, model);
    model3d::HResult readCode = 0;
    std::string readReason;
    model3d::ImportedModel read;
    if (!model3d::DeserializeModel(answer.data(), answer.size(), readCode, readReason, read)) __builtin_trap();
    return 0;
}
