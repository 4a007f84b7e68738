/*
 * Finds a page's size without decoding it. GetDjVuImageSize first walks the bytes itself for the
 * INFO chunk, which needs no context, and only when that gives up opens a document and waits for
 * DjVuLibre's answer.
 */
#include "doclib/djvu_probe.h"

#include <algorithm>

namespace doclib::djvu {

bool ProbePage(Context& context, const uint8_t* bytes, size_t length, PageInfo& info, int timeoutMs) {
    info = PageInfo();
    if (!bytes || length < 8) return false;
    DocumentPtr doc = context.OpenDocument(bytes, length);
    return doc && doc->GetPageInfo(info, timeoutMs) && info.width > 0 && info.height > 0;
}

namespace {

uint32_t Be32(const uint8_t* p) {
    // Widened before shifting: a top byte of 0x80 or more would not fit a signed int.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

bool ReadInfoChunk(const uint8_t* bytes, size_t length, PageInfo& info) {
    info = PageInfo();
    if (!bytes) return false;
    size_t pos = length >= 4 && std::equal(bytes, bytes + 4, "AT&T") ? 4 : 0;
    if (length < pos + 12 || !std::equal(bytes + pos, bytes + pos + 4, "FORM") ||
        !std::equal(bytes + pos + 8, bytes + pos + 12, "DJVU"))
        return false;
    // The FORM size counts from just after its own field, so 100 behind an AT&T prefix ends at
    // 112; a size beyond the buffer is cut to it.
    const size_t end = std::min(length, pos + 8 + size_t{Be32(bytes + pos + 4)});
    for (pos += 12; pos + 8 <= end;) {
        const size_t size = Be32(bytes + pos + 4);
        if (size > end - pos - 8) return false;
        if (!std::equal(bytes + pos, bytes + pos + 4, "INFO")) {
            // Chunks start on even offsets: a 5-byte body advances 8 + 5 + 1 = 14.
            pos += 8 + size + (size & 1);
            continue;
        }
        // Width and height (big-endian), minor and major version, resolution (little-endian),
        // gamma and flags, whose low three bits give the rotation.
        const uint8_t* d = bytes + pos + 8;
        if (size < 10) return false;  // an older short form: left to DjVuLibre
        const int width = (d[0] << 8) | d[1], height = (d[2] << 8) | d[3];
        const int version = d[5] == 0xFF ? 0 : (d[5] << 8) | d[4];  // 0xFF: the default version
        if (width <= 0 || height <= 0 || version > kNewestInfoVersion) return false;
        const int rotation = d[9] & 0x07;
        // A 2550 by 3300 page with rotation 6 is reported as 3300 by 2550.
        const bool turned = rotation == 5 || rotation == 6;  // a quarter turn either way
        info.width = turned ? height : width;
        info.height = turned ? width : height;
        const int dpi = d[7] == 0xFF ? 300 : (d[7] << 8) | d[6];
        // Resolutions outside 25 to 6000 become 300.
        info.dpi = dpi < 25 || dpi > 6000 ? 300 : dpi;
        return true;
    }
    return false;
}

}  // namespace doclib::djvu

// When both ways fail the answer is 512 by 512, which a caller cannot tell from a real size.
// Non-positive lengths are refused before the cast to size_t would make them huge.
tagSIZE GetDjVuImageSize(doclib::djvu::Context* context, const unsigned char* bytes, int length) {
    doclib::djvu::PageInfo info;
    if (length > 0 && doclib::djvu::ReadInfoChunk(bytes, static_cast<size_t>(length), info))
        return tagSIZE{info.width, info.height};
    if (context && length > 0 && doclib::djvu::ProbePage(*context, bytes, static_cast<size_t>(length), info))
        return tagSIZE{info.width, info.height};
    return tagSIZE{512, 512};
}
