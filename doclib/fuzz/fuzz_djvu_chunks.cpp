// Any bytes as a single-page DjVu file: the chunk walk stays inside them.
#include <cstddef>
#include <cstdint>

#include "doclib/djvu_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    doclib::djvu::ListPageChunks(data, size);
    return 0;
}
