/*
 * Inflates a zlib-compressed text layer and parses it into page, block and object tables. The
 * bytes from InflateTextLayer are what ExtractReflowText walks once, front to back, through a
 * Reader. Each stored object is decoded, sorted by its flag bits, scaled to page 0 and added to
 * the boxes of its block and page. Media and link rectangles come last, because they widen boxes
 * that must be final by then. The objects list points into storage owned by pages, so it is usable
 * only while that storage stays unchanged.
 */
#include "doclib/text_extract.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/byte_order.h"

namespace doclib {

namespace {

uint16_t U16(const uint8_t* p) { return platform::LoadLe16(p); }
int16_t I16(const uint8_t* p) { return static_cast<int16_t>(U16(p)); }

// A value times a scale factor, truncated and kept inside the 16-bit field.
int16_t Scaled(int value, double factor) {
    const double v = std::trunc(static_cast<double>(value) * factor);
    // The negated test also catches NaN, since casting a NaN or an out-of-range double to an
    // integer is undefined. In range, 51 times 1.5 is 76.5 and is stored as 76.
    if (!(v >= std::numeric_limits<int16_t>::min())) return std::numeric_limits<int16_t>::min();
    if (v > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
    return static_cast<int16_t>(v);
}

int16_t Clamp16(long value) {
    return static_cast<int16_t>(std::clamp<long>(value, std::numeric_limits<int16_t>::min(),
                                                 std::numeric_limits<int16_t>::max()));
}

// A box widened object by object: least x and y, greatest x + width and y + height.
struct Box {
    // Tells an empty box from one at the origin: without it the zeros below would count as edges,
    // and objects starting at x 100 would leave left at 0.
    bool set = false;
    long left = 0, top = 0, right = 0, bottom = 0;
    void Add(long x, long y, long w, long h) {
        if (!set) {
            left = x, top = y, right = x + w, bottom = y + h;
            set = true;
            return;
        }
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x + w);
        bottom = std::max(bottom, y + h);
    }
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    // The subtraction cannot wrap as long as m_pos stays within m_size. Skip and PeekU16 check
    // nothing themselves, so each needs a Has for at least as many bytes first.
    bool Has(size_t n) const { return m_size - m_pos >= n; }
    bool AtEnd() const { return m_pos == m_size; }
    const uint8_t* Here() const { return m_data + m_pos; }
    uint16_t PeekU16() const { return U16(Here()); }
    void Skip(size_t n) { m_pos += n; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Edges only move outwards. A negative x or y leaves left or top alone, and right and bottom are
// cut at the page size: on a page 1000 wide, a rectangle at 900 that is 200 wide gives 1000, not
// 1100.
void Widen(int16_t& left, int16_t& top, int16_t& right, int16_t& bottom, int x, int y, int w, int h,
           int pageWidth, int pageHeight) {
    if (x >= 0) left = std::min<int16_t>(left, Clamp16(x));
    if (y >= 0) top = std::min<int16_t>(top, Clamp16(y));
    right = std::max<int16_t>(right, Clamp16(std::min<long>(pageWidth, static_cast<long>(x) + w)));
    bottom =
        std::max<int16_t>(bottom, Clamp16(std::min<long>(pageHeight, static_cast<long>(y) + h)));
}

}  // namespace

bool InflateTextLayer(const std::vector<uint8_t>& compressed, uint32_t inflatedSize,
                      std::vector<uint8_t>& out, bool* tooLarge, uint64_t limit) {
    out.clear();
    if (tooLarge) *tooLarge = false;
    if (compressed.empty()) return false;
    const uint64_t cap = std::min<uint64_t>(kMaxInflateRatio * compressed.size(), limit);
    // A size said beyond the limit is not even tried: a layer that large is not taken.
    if (inflatedSize > limit && kMaxInflateRatio * compressed.size() >= limit) {
        // Reached only when the compressed bytes could really fill the limit. A small layer that
        // states an absurd size goes on below with that size capped.
        if (tooLarge) *tooLarge = true;
        return false;
    }
    // With 100 compressed bytes the cap is 103200, so a stated 60000 is tried first and 103200
    // second, not 120000. A stated size of 0 fails without a try.
    uint64_t size = std::min<uint64_t>(inflatedSize, cap);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (size == 0) return false;
        out.resize(static_cast<size_t>(size));
        uLongf length = static_cast<uLongf>(size);
        const int rc = uncompress(out.data(), &length, compressed.data(),
                                  static_cast<uLong>(compressed.size()));
        if (rc == Z_OK) {
            out.resize(length);
            return true;
        }
        if (rc == Z_BUF_ERROR && size >= limit && tooLarge) *tooLarge = true;
        // Only a buffer that was too small is worth another try; other errors would come back at
        // any size, and at the cap there is no room to grow.
        if (rc != Z_BUF_ERROR || size >= cap) break;
        size = std::min<uint64_t>(size * 2, cap);
    }
    // A plain clear() would keep the allocation; the swap gives the memory back.
    std::vector<uint8_t>().swap(out);
    return false;
}

TextExtractResult ExtractReflowText(const TextExtractInput& input,
                                    std::vector<tagTEXT_PAGEOBJECT>& pages,
                                    std::vector<tagTEXT_OBJDATA*>& objects) {
    TextExtractResult result;
    const int n = std::max(0, input.pageCount);
    pages.assign(static_cast<size_t>(n), tagTEXT_PAGEOBJECT());
    objects.clear();
    auto sizeOf = [&](int page) { return input.pageSize ? input.pageSize(page) : tagSIZE{}; };
    // Both tables are dropped together because objects points into the blocks that go away. The
    // counts in result keep what was read up to then.
    auto truncated = [&] {
        pages.assign(static_cast<size_t>(n), tagTEXT_PAGEOBJECT());
        objects.clear();
        result.outcome = TextExtractResult::kTruncated;
        return result;
    };

    const tagSIZE first = sizeOf(0);
    const int w0 = first.cx, h0 = first.cy;
    // Null data reads as an empty layer, so the pages stay without text and the outcome is kDone.
    Reader r(input.data, input.data ? input.size : 0);

    for (int e = 0; e < n; ++e) {
        tagTEXT_PAGEOBJECT& page = pages[static_cast<size_t>(e)];
        if (r.AtEnd()) continue;  // pages after the last record have no text
        if (!r.Has(2)) return truncated();
        const unsigned number = r.PeekU16();
        // The record stays unread and is compared again with the next page. If page 1 is followed
        // by record 3, page 2 gets no text and page 3 takes the record.
        if (number > static_cast<unsigned>(n) || number != static_cast<unsigned>(e) + 1) continue;
        r.Skip(2);
        if (!r.Has(2)) return truncated();
        const unsigned blockCount = r.PeekU16();
        r.Skip(2);
        page.blockCount = Clamp16(blockCount);
        if (blockCount == 0) {
            page.right = page.scaledRight = Clamp16(w0);
            page.bottom = page.scaledBottom = Clamp16(h0);
            continue;
        }

        const tagSIZE own = sizeOf(e);
        // Factors from this page's units to page 0's: with page 0 at 1500 wide and this one at
        // 1000, fx is 1.5.
        const int we = own.cx, he = own.cy;
        // A page of unknown size keeps page 0's units.
        const double fx = we > 0 ? static_cast<double>(w0) / we : 1.0;
        const double fy = he > 0 ? static_cast<double>(h0) / he : 1.0;

        Box pageBox;
        page.blocks.reserve(blockCount);
        for (unsigned b = 0; b < blockCount; ++b) {
            // Unlike truncation, a stop keeps the tables as far as they were filled, and the
            // current page has no box yet, so the outcome must be looked at before they are used.
            if (input.stop && input.stop->load()) {
                result.outcome = TextExtractResult::kStopped;
                return result;
            }
            if (!r.Has(2)) return truncated();
            const unsigned count = r.PeekU16();  // unsigned: a count above 32767 is not negative
            r.Skip(2);
            // One check covers the whole block, so the object loop reads without further tests,
            // and a false count is refused before memory is taken for it.
            if (!r.Has(static_cast<size_t>(count) * kStoredTextObjectSize)) return truncated();

            tagTEXT_BLOCK& block = page.blocks.emplace_back();
            block.pageIndex = e;
            block.objectCount = static_cast<int32_t>(count);
            // Sized once, before any address is taken: growing it later would leave dangling
            // pointers in objects.
            block.objects.resize(count);
            Box blockBox;
            for (unsigned i = 0; i < count; ++i) {
                const uint8_t* s = r.Here();
                r.Skip(kStoredTextObjectSize);
                tagTEXT_OBJDATA& o = block.objects[i];
                o.flags = s[0];
                o.code = U16(s + 1);
                o.x = I16(s + 3);
                o.y = I16(s + 5);
                o.width = I16(s + 7);
                o.height = I16(s + 9);
                o.unused = s[11];
                o.fontSize = s[12];
                o.fontFace = U16(s + 13);
                o.style = s[15];
                o.colour = s[16];
                o.pageIndex = e;
                const unsigned kind = o.flags & 0x07;
                // The low three bits are the kind: 1 is a character, 2 a figure, 5 a line break. A
                // character with code 10 and flags 0x11 becomes 0x15, so the higher bits survive.
                if ((kind == 1 && o.code == 10) || kind == 5) {
                    // A line break, outside every box; a stored break of another character
                    // is a plain break too, so every reader of the layer sees the same text.
                    o.flags = static_cast<uint8_t>((o.flags & ~0x02) | 0x05);
                    o.code = 10;
                } else if (o.width >= 1 && o.height >= 1 && !(kind == 1 && o.code == 0)) {
                    o.scaledX = Scaled(o.x, fx);
                    o.scaledY = Scaled(o.y, fy);
                    o.scaledWidth = Scaled(o.width, fx);
                    o.scaledHeight = Scaled(o.height, fy);
                    if (kind == 1) {
                        // Spaces, objects with flag 0x10 and a size of 0 do not count towards the
                        // smallest size.
                        if (o.code != 32 && !(o.flags & 0x10) && o.fontSize != 0)
                            result.smallestSize = std::min<int>(result.smallestSize, o.fontSize);
                        ++result.characters;
                    }
                    ++result.objects;
                    if (kind == 1 || kind == 2) result.reflowContent = true;
                    // Bit 0x04 keeps an object out of both boxes, though it was counted above. Bit
                    // 0x10 keeps it out of the page box only.
                    if (!(o.flags & 0x04)) {
                        blockBox.Add(o.x, o.y, o.width, o.height);
                        if (o.flags & 0x10)
                            block.hasExcluded = 1;
                        else
                            pageBox.Add(o.x, o.y, o.width, o.height);
                    }
                } else {
                    o.flags =
                        static_cast<uint8_t>((o.flags & ~0x03) | 0x04);  // empty: outside every box
                }
                objects.push_back(&o);
            }
            if (blockBox.set) {
                block.left = Clamp16(blockBox.left);
                block.top = Clamp16(blockBox.top);
                block.right = Clamp16(blockBox.right);
                block.bottom = Clamp16(blockBox.bottom);
                block.scaledLeft = Scaled(block.left, fx);
                block.scaledTop = Scaled(block.top, fy);
                block.scaledRight = Scaled(block.right, fx);
                block.scaledBottom = Scaled(block.bottom, fy);
            }
        }

        // Without any boxed object the page box is the whole page in its own units.
        if (!pageBox.set) {
            page.left = page.top = 0;
            page.right = Clamp16(we);
            page.bottom = Clamp16(he);
        } else {
            page.left = Clamp16(std::max(0L, pageBox.left));
            page.top = Clamp16(std::max(0L, pageBox.top));
            // Text lying wholly left of or above the page would give an edge below 1, so the page
            // size stands in.
            page.right = Clamp16(pageBox.right < 1 ? we : pageBox.right);
            page.bottom = Clamp16(pageBox.bottom < 1 ? he : pageBox.bottom);
        }
        page.scaledLeft = Scaled(page.left, fx);
        page.scaledTop = Scaled(page.top, fy);
        page.scaledRight = Scaled(page.right, fx);
        page.scaledBottom = Scaled(page.bottom, fy);
        // Happens, for example, when page 0 has no known size and both factors are 0; the unscaled
        // edges are then used so the box is not empty.
        if (page.scaledRight == 0 && page.scaledBottom == 0) {
            page.scaledRight = page.right;
            page.scaledBottom = page.bottom;
        }
    }

    // Changes only the scaled box. Rectangles without extent, or on a page outside the table, are
    // ignored.
    auto widenBy = [&](int pageIndex, int x, int y, int w, int h) {
        if (w == 0 || h == 0 || pageIndex < 0 || pageIndex >= n) return;
        tagTEXT_PAGEOBJECT& page = pages[static_cast<size_t>(pageIndex)];
        const tagSIZE size = sizeOf(pageIndex);
        Widen(page.scaledLeft, page.scaledTop, page.scaledRight, page.scaledBottom, x, y, w, h,
              size.cx, size.cy);
    };
    if (input.media)
        for (const tagMultimediaInfo& m : *input.media)
            widenBy(m.page, m.x, m.y, m.width, m.height);
    if (input.links)
        for (const tagLinkInfo& l : *input.links) widenBy(l.page, l.x, l.y, l.width, l.height);
    return result;
}

}  // namespace doclib
