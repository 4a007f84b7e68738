// Feeds arbitrary bytes to both Huffman decoders: memory to memory and C stream to memory.
#include <cstdint>
#include <cstdio>

#include "coding/huffman_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CMemoryFile in(static_cast<int>(size));
    if (size) in.Write(data, static_cast<unsigned>(size));
    CMemoryFile out(1 << 16);
    CWinMemDecoderMem memDecoder;
    memDecoder.GetOriginalSize(&in);
    memDecoder.Decode(&in, &out);

    if (size) {
        FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
        if (f) {
            CWinDecoderMem fileDecoder;
            fileDecoder.GetOriginalSize(f);
            fileDecoder.Decode(f, &out);
            std::fclose(f);
        }
    }
    return 0;
}
