// Feeds arbitrary bytes to the unpacker's directory reader and memory unpacking.
#include <cstdint>
#include <vector>

#include "coding/unpacker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CMemoryFile in(static_cast<int>(size));
    if (size) in.Write(data, static_cast<unsigned>(size));
    CWinUnpacker unpacker;
    unpacker.ReadDirectory(&in);
    std::vector<CMemoryFile> outputs;
    for (int i = 0; i < 16; ++i) outputs.emplace_back(8);
    unpacker.MemFileUnpackingMem(&in, outputs.data(), 16);
    return 0;
}
