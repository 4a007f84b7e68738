// Feeds arbitrary bytes to the reader of the parse helper's answer: whatever a broken or
// crashed helper leaves in the pipe must be refused, never read past.
#include <cstdint>
#include <string>

#include "players/model3d/core/model_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    model3d::HResult code = 0;
    std::string reason;
    model3d::ImportedModel model;
    model3d::DeserializeModel(data, size, code, reason, model);
    return 0;
}
