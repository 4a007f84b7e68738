#pragma once
// The smallest use of DjVuLibre: measuring a single-page DjVu image from its bytes, in the
// DjVu context of the document the bytes belong to.
#include <cstddef>
#include <cstdint>

#include "doclib/djvu_context.h"

struct tagSIZE {
    int32_t cx = 0;
    int32_t cy = 0;
};

namespace doclib::djvu {

// Reads the size and resolution of page 0 of a DjVu document held in memory, in `context`.
// False when the bytes are not a DjVu document or DjVuLibre does not answer within timeoutMs.
bool ProbePage(Context& context, const uint8_t* bytes, size_t length, PageInfo& info, int timeoutMs = 5000);

// The newest INFO version ReadInfoChunk reads; a newer one is left to DjVuLibre.
constexpr int kNewestInfoVersion = 26;

// Reads the size (turned as the page is shown) and resolution of a single-page DjVu image
// from its INFO chunk, as DjVuLibre reports them, without DjVuLibre: no decoding thread is
// waited for. False for anything but a whole INFO chunk of a FORM:DJVU of a known version.
bool ReadInfoChunk(const uint8_t* bytes, size_t length, PageInfo& info);

}  // namespace doclib::djvu

// Width and height of a DjVu image's page 0, from its INFO chunk, else measured in `context`;
// 512 by 512 when it cannot be read (or there is no context).
tagSIZE GetDjVuImageSize(doclib::djvu::Context* context, const unsigned char* bytes, int length);
