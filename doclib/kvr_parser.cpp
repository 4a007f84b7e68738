/*
 * Turns the bytes of a book container into a tagLBF record. ParseContainer reads the header and
 * marker table, then takes the markers in table order and gives each area to ParseArea, which
 * picks the parser for its id. The parsers read through an AreaReader that ends where the next
 * area starts, and compare stored counts with the bytes left before sizing buffers. They share the
 * record, so order matters: the page count must be known before the tables sized by it, and the
 * page sizes before media and link rectangles can be scaled. When a parse fails, the caller gets
 * an empty record and a filled ParseError.
 */
#include "doclib/kvr_parser.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace doclib {
namespace {

// Text beyond 511 bytes is cut off, since vsnprintf keeps the last byte of the buffer for the
// terminator.
std::string Format(const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// The result is false in every case, so a parser can fill the error and leave in one return
// statement.
bool Fail(ParseError& error, unsigned id, std::string log) {
    error.stringId = id;
    error.log = std::move(log);
    return false;
}

// The caller's message id is the general open failure; which area broke and where goes to the log
// alone. Used as "r.ok() || Damaged(...)", it runs only when the read failed.
bool Damaged(ParseError& error, uint8_t id, const char* what) {
    return Fail(error, IDS_OPEN_FAILED, Format("area 0X%x is damaged: %s", id, what));
}

// Converting a double outside the int16_t range is undefined in C++, so the limits are tested
// first: 40000.0 gives 32767, and -3.7 gives -3.
int16_t ClampI16(double v) {
    if (v > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
    if (v < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
    return static_cast<int16_t>(v);  // truncates toward zero
}

// Brings a rectangle from the pixels of page `page` to those of page 0. Media and links use a
// float-rounded vertical factor; anchors keep double precision. Pages of unknown or zero size
// are left as they are.
void ScaleToPageZero(const tagLBF& lbf, int page, bool floatVertical, int16_t& x, int16_t& y,
                     int16_t* width, int16_t* height) {
    // The page table holds one entry more than there are pages, so an index inside the table must
    // still be below pageCount.
    if (page < 0 || static_cast<size_t>(page) >= lbf.pages.size() || page >= lbf.pageCount ||
        lbf.pages.empty())
        return;
    const double w0 = lbf.pages[0].width, h0 = lbf.pages[0].height;
    const double wk = lbf.pages[page].width, hk = lbf.pages[page].height;
    if (w0 <= 0 || h0 <= 0 || wk <= 0 || hk <= 0) return;
    // With page 0 at 1000 pixels wide and this page at 500, fx is 2, and a rectangle at x 30 with
    // width 100 moves to x 60 with width 200.
    const double fx = w0 / wk;
    // The rounding shows after truncation: for heights 700 and 1000 the float factor is just under
    // 0.7, so y 10 becomes 6 for media and links, while the double factor gives an anchor 7.
    const double fy = floatVertical ? static_cast<double>(static_cast<float>(h0 / hk)) : h0 / hk;
    x = ClampI16(x * fx);
    y = ClampI16(y * fy);
    if (width) *width = ClampI16(*width * fx);
    if (height) *height = ClampI16(*height * fy);
}

// Whichever of the image size and page entry areas comes first sets the table's size; a later call
// leaves it as it is. Both parsers therefore test each index against pages.size() before writing.
void EnsurePageTable(tagLBF& lbf, size_t entries) {
    if (lbf.pages.empty()) lbf.pages.resize(entries);
}

bool ParseDefaultView(AreaReader& r, tagLBF& lbf) {
    tagDefaultViewInfo& v = lbf.defaultView;
    v = tagDefaultViewInfo();
    v.present = r.I16();
    if (!r.ok()) return false;
    // A zero here ends the area: the fields after it are not read and keep the defaults set above.
    lbf.hasDefaultView = v.present != 0;
    if (!lbf.hasDefaultView) return true;
    v.width = r.U16();
    v.height = r.U16();
    // The low four bits are the view mode and the top bit allows reflow; bits 4 to 6 are ignored.
    // A stored 0x88 gives mode 8, which is turned into 1, with reflowAllowed 1.
    uint8_t flags = r.U8();
    v.viewMode = flags & 0x0F;
    if (v.viewMode == 8) v.viewMode = 1;
    v.reflowAllowed = (flags & 0x80) ? 1 : 0;
    v.zoom = r.U8();
    v.windowState = r.U8();
    v.pageReversed = r.U8() != 0 ? 1 : 0;
    for (int16_t& a : v.authoring) a = r.I16();
    v.vector.x = r.F32();
    v.vector.y = r.F32();
    v.vector.z = r.F32();
    v.defaultAngle = r.I16();
    v.authoringByte = r.U8();
    v.authoringValue = r.U32();
    return r.ok();
}

bool ParseTimeInfo(AreaReader& r, int64_t offset, tagLBF& lbf) {
    lbf.timeInfo = tagUserTimeInfo();
    lbf.timeInfoOffset = offset;
    // Taken before the first read, so it is the whole room between the marker byte and the end of
    // the area, while timeInfoOffset points at the marker byte itself. Both are set even when no
    // reading time is present.
    lbf.timeInfoRoom = static_cast<size_t>(r.remaining());
    lbf.timeInfo.present = r.U16();
    if (!r.ok()) return false;
    if (lbf.timeInfo.present == 0) return true;
    lbf.timeInfo.firstTime = r.I32();
    lbf.timeInfo.readingSeconds = r.I32();
    lbf.timeInfo.lastPage = r.I16();
    return r.ok();
}

bool ParseThumbnails(AreaReader& r, int64_t offset, int64_t fileSize, tagLBF& lbf, ParseError& error) {
    // One offset per page plus a last one that marks the end of the thumbnails. This relies on the
    // page count area having been parsed earlier.
    const size_t entries = static_cast<size_t>(lbf.pageCount) + 1;
    r.U32();  // block size, informative
    if (!r.Need(4 * static_cast<int64_t>(entries))) return Damaged(error, mkThumbnail, "offset table");
    lbf.thumbnailOffsets.resize(entries);
    for (uint32_t& t : lbf.thumbnailOffsets) t = r.U32();
    // The offsets count from the first byte after the table: 1 marker byte, 4 for the block size
    // and 4 for each of pageCount + 1 entries. For 10 pages and an area at 1000 that is 1000 + 1 +
    // 4 + 44 = 1049, the same as 1000 + 9 + 40.
    lbf.thumbnailBase = offset + 9 + 4 * static_cast<int64_t>(lbf.pageCount);
    lbf.thumbnailEnd = lbf.thumbnailOffsets.back();
    // Offsets that decrease or run past the file would size reads from garbage.
    for (size_t k = 1; k < entries; ++k)
        if (lbf.thumbnailOffsets[k] < lbf.thumbnailOffsets[k - 1])
            return Fail(error, IDS_OPEN_FAILED,
                        Format("thumbnail offset %zu (0X%x) is below the one before (0X%x)", k,
                               lbf.thumbnailOffsets[k], lbf.thumbnailOffsets[k - 1]));
    // As the offsets never decrease, testing the last one bounds them all. The sum is made in 64
    // bits so that a large offset cannot wrap round.
    if (lbf.thumbnailBase + static_cast<int64_t>(lbf.thumbnailEnd) > fileSize)
        return Fail(error, IDS_OPEN_FAILED,
                    Format("thumbnails end (0X%x) past the file", lbf.thumbnailEnd));
    lbf.hasThumbnails = true;
    return r.ok();
}

// Reads N sizes first and then the images in the same order, as covers and textures are both
// stored. An image of size 0 has no bytes and its slot is left untouched.
template <size_t N>
bool ParseImageSet(AreaReader& r, uint8_t id, std::array<int32_t, N>& sizes,
                   std::array<std::vector<uint8_t>, N>& images, const char* negativeLog,
                   ParseError& error) {
    for (int32_t& s : sizes) s = r.I32();
    if (!r.ok()) return Damaged(error, id, "sizes");
    // A 64-bit total cannot overflow from N 32-bit sizes, and it is compared with the area before
    // the first image is allocated.
    int64_t total = 0;
    for (int32_t s : sizes) {
        if (s < 0) return Fail(error, IDS_OPEN_FAILED, negativeLog);
        total += s;
    }
    if (!r.Need(total)) return Damaged(error, id, "images run past the area");
    for (size_t i = 0; i < N; ++i)
        if (sizes[i] > 0 && !r.Bytes(sizes[i], images[i])) return Damaged(error, id, "image bytes");
    return true;
}

bool ParseCovers(AreaReader& r, tagLBF& lbf, ParseError& error) {
    lbf.coverFlag = r.U32();
    if (!r.ok()) return Damaged(error, mkCoverInfo, "flag");
    // With a zero flag nothing follows, so the sizes are cleared and not read.
    if (lbf.coverFlag == 0) {
        lbf.coverSizes.fill(0);
        return true;
    }
    return ParseImageSet(r, mkCoverInfo, lbf.coverSizes, lbf.covers,
                         "Error -cover img 사이즈가 0보다 작다.", error);
}

bool ParseTextures(AreaReader& r, tagLBF& lbf, ParseError& error) {
    r.U32();  // informative
    return ParseImageSet(r, mkFrustumTexture, lbf.textureSizes, lbf.textures,
                         "Error -frustum img 사이즈가 0보다 작다.", error);
}

bool ParseTextInfo(AreaReader& r, tagLBF& lbf, ParseError& error) {
    lbf.textBlockSize = r.I32();
    lbf.textInflatedSize = r.U32();
    uint16_t fonts = r.U16();
    // Each font name fills a fixed 128 bytes, so the count can be checked before the names are
    // read.
    if (!r.Need(128 * static_cast<int64_t>(fonts))) return Damaged(error, mkTextInfo, "font names");
    lbf.fontNames.clear();
    for (uint16_t i = 0; i < fonts; ++i) lbf.fontNames.push_back(r.Text(128));
    if (!r.ok()) return Damaged(error, mkTextInfo, "font names");
    lbf.textCompressedSize = 0;
    if (lbf.textBlockSize != 0) {
        // The block size covers what follows it: 4 bytes of inflated size, 2 of font count, the
        // names and the compressed text. A block of 1000 with 2 fonts leaves 1000 - 256 - 6 = 738
        // bytes of text.
        const int64_t compressed = static_cast<int64_t>(lbf.textBlockSize) - 128 * fonts - 6;
        if (compressed < 0 || !r.Need(compressed))
            return Damaged(error, mkTextInfo, "text block size");
        lbf.textCompressedSize = static_cast<int32_t>(compressed);
        // Only the place and length of the compressed text are kept; the bytes themselves are not
        // read here.
        lbf.textPosition = r.pos();
    }
    return true;
}

bool ParseImageSizes(AreaReader& r, tagLBF& lbf, ParseError& error) {
    r.U16();  // informative
    if (!r.Need(4 * static_cast<int64_t>(lbf.pageCount))) return Damaged(error, mkImageSizeInfo, "sizes");
    // Sizes are stored for pageCount pages, so when the table is made here its extra last entry
    // gets none.
    EnsurePageTable(lbf, static_cast<size_t>(lbf.pageCount) + 1);
    for (size_t k = 0; k < lbf.pageCount; ++k) {
        // Both values are read even when the table is too short to hold them, which keeps the
        // reader in step with the stored pairs.
        uint16_t w = r.U16(), h = r.U16();
        if (k < lbf.pages.size()) {
            lbf.pages[k].width = w;
            lbf.pages[k].height = h;
        }
    }
    return r.ok();
}

bool ParsePageEntries(AreaReader& r, int64_t fileSize, tagLBF& lbf, ParseError& error) {
    const uint16_t s = r.U16();
    if (!r.ok()) return Damaged(error, mkRasterImageInfo, "size");
    // The stored size is in bytes and leaves out the closing entry: 80 means 10 pages, but 11
    // entries and so 88 bytes must be there.
    lbf.pageEntryCount = s / 8;
    lbf.hasPageEntries = true;
    if (s == 0) return true;
    const size_t entries = lbf.pageEntryCount + 1;
    if (!r.Need(8 * static_cast<int64_t>(entries))) return Damaged(error, mkRasterImageInfo, "entries");
    EnsurePageTable(lbf, entries);
    uint64_t previous = 0;
    for (size_t k = 0; k < entries; ++k) {
        // The offset is the upper 56 bits of the value; the low byte is dropped, so 0x12305 gives
        // 0x123.
        const uint64_t offset = r.U64() >> 8;
        if (offset >= static_cast<uint64_t>(fileSize))
            return Fail(error, IDS_OPEN_FAILED,
                        Format("%zu번째 rasterimageinfo의 imgoffset(0X%llx)이 filesize보다 큼", k,
                               static_cast<unsigned long long>(offset)));
        // Equal neighbours are accepted; only a step backwards refuses the file.
        if (k > 0 && offset < previous)
            return Fail(error, IDS_OPEN_FAILED,
                        Format("%zu번째 imgoffset(0X%llx)이 %zu번째 imgoffset(0X%llx) 보다 작음", k,
                               static_cast<unsigned long long>(offset), k - 1,
                               static_cast<unsigned long long>(previous)));
        previous = offset;
        if (k < lbf.pages.size()) {
            lbf.pages[k].type = 0;
            lbf.pages[k].offset = offset;
        }
    }
    return r.ok();
}

// Keeps the metadata compressed, with the stored inflated size beside it. A compressed size of 0
// or less is no error here and leaves the bytes empty.
bool ParseMeta(AreaReader& r, tagLBF& lbf, ParseError& error) {
    lbf.meta = tagMetaInfo();
    lbf.meta.compressedSize = r.I32();
    lbf.meta.inflatedSize = r.U32();
    if (!r.ok()) return Damaged(error, mkmetainfo, "sizes");
    if (lbf.meta.compressedSize > 0 && !r.Bytes(lbf.meta.compressedSize, lbf.meta.compressed))
        return Damaged(error, mkmetainfo, "compressed bytes");
    return true;
}

bool ParseStartPages(AreaReader& r, tagLBF& lbf, ParseError& error) {
    lbf.startPages.clear();
    const uint16_t length = r.U16();
    if (!r.ok()) return Damaged(error, mkStartPageIndexes, "length");
    // The length only tells whether a map is there; the reads below are bounded by n. A map with a
    // length but no entries still counts as present.
    lbf.hasStartPageMap = length != 0;
    if (length == 0) return true;
    const uint16_t n = r.U16();
    if (!r.Need(4 * static_cast<int64_t>(n))) return Damaged(error, mkStartPageIndexes, "entries");
    for (uint16_t j = 0; j < n; ++j) {
        uint16_t page = r.U16();
        uint16_t logical = r.U16();
        // When a page is listed twice, the later pair replaces the earlier one.
        lbf.startPages[page] = logical;
    }
    return r.ok();
}

bool ParseToc(AreaReader& r, tagLBF& lbf, ParseError& error) {
    lbf.toc.clear();
    const uint16_t length = r.U16();
    if (!r.ok()) return Damaged(error, mkTOCInfo, "length");
    if (length == 0) return true;
    // A reader of its own keeps the entries inside the stated length, so a wrong title length
    // cannot run on into the bytes behind the block.
    AreaReader block = r.Sub(length);
    const int16_t count = block.I16();
    // The smallest entry is 5 bytes, a level and two text lengths, so 3 entries need at least 15.
    // This bounds the reserve below by bytes that are really there.
    if (!block.ok() || count < 0 || !block.Need(5 * static_cast<int64_t>(count)))
        return Damaged(error, mkTOCInfo, "count");
    lbf.toc.reserve(static_cast<size_t>(count));
    for (int16_t i = 0; i < count && block.ok(); ++i) {
        tagTOCInfo e;
        e.level = block.U8();
        e.title = block.Text(block.U16());
        e.target = block.Text(block.U16());
        lbf.toc.push_back(std::move(e));
    }
    if (!block.ok()) return Damaged(error, mkTOCInfo, "entries");
    return true;
}

bool ParseMediaList(AreaReader& r, int64_t fileSize, tagLBF& lbf, ParseError& error) {
    lbf.media.clear();
    const uint16_t length = r.U16();
    if (!r.ok()) return Damaged(error, mkMultimediaInfo, "length");
    if (length == 0) return true;
    AreaReader block = r.Sub(length);
    const int32_t count = block.I32();
    // 20 bytes is an entry with an empty name: 2 for the name length, 10 for the rectangle and
    // page, 8 for offset and size.
    if (!block.ok() || count < 0 || !block.Need(20 * static_cast<int64_t>(count)))
        return Damaged(error, mkMultimediaInfo, "count");
    for (int32_t i = 0; i < count; ++i) {
        tagMultimediaInfo m;
        const int16_t nameLength = block.I16();
        if (nameLength < 0) return Damaged(error, mkMultimediaInfo, "name length");
        m.name = block.Text(nameLength);
        m.x = block.I16();
        m.y = block.I16();
        m.width = block.I16();
        m.height = block.I16();
        m.page = block.I16();
        m.offset = block.I32();
        m.size = block.I32();
        if (!block.ok()) return Damaged(error, mkMultimediaInfo, "entries");
        if (m.offset >= fileSize)
            return Fail(error, IDS_OPEN_FAILED,
                        Format("%d번째 pMultimediaInfo의 offset(0X%x)이 filesize보다 큼", i, m.offset));
        if (m.offset < 0 || m.size < 0) return Damaged(error, mkMultimediaInfo, "negative offset or size");
        // Works only if the image size area came earlier in the marker table; otherwise the
        // rectangle stays in the pixels of its own page.
        ScaleToPageZero(lbf, m.page, true, m.x, m.y, &m.width, &m.height);
        lbf.media.push_back(std::move(m));
    }
    return true;
}

bool ParseLinks(AreaReader& r, tagLBF& lbf, ParseError& error) {
    lbf.links.clear();
    lbf.anchors.clear();
    const uint32_t length = r.U32();
    if (!r.ok()) return Damaged(error, mkLinkInfo, "length");
    if (length == 0) return true;
    AreaReader block = r.Sub(length);
    const int32_t links = block.I32();
    const int32_t anchors = block.I32();
    // Links and anchors share one block, so their smallest sizes are added up and tested together,
    // in 64 bits because either count can be close to the 32-bit limit.
    if (!block.ok() || links < 0 || anchors < 0 ||
        !block.Need(18 * static_cast<int64_t>(links) + 8 * static_cast<int64_t>(anchors)))
        return Damaged(error, mkLinkInfo, "counts");
    for (int32_t i = 0; i < links; ++i) {
        tagLinkInfo l;
        const int16_t nameLength = block.I16();
        l.name = block.Text(nameLength);
        const int16_t targetLength = block.I16();
        l.target = block.Text(targetLength);
        // Marks the block as failed, so the ok() test after the remaining fields refuses the whole
        // area.
        if (nameLength < 0 || targetLength < 0) block.Fail();
        l.x = block.I16();
        l.y = block.I16();
        l.width = block.I16();
        l.height = block.I16();
        for (uint8_t& c : l.colour) c = block.U8();
        l.page = block.I16();
        if (!block.ok()) return Damaged(error, mkLinkInfo, "links");
        ScaleToPageZero(lbf, l.page, true, l.x, l.y, &l.width, &l.height);
        lbf.links.push_back(std::move(l));
    }
    for (int32_t i = 0; i < anchors; ++i) {
        tagAnchorInfo a;
        a.name = block.Text(block.U16());
        a.x = block.I16();
        a.y = block.I16();
        a.page = block.I16();
        if (!block.ok()) return Damaged(error, mkLinkInfo, "anchors");
        // An anchor is a point without width or height, hence the two null pointers.
        ScaleToPageZero(lbf, a.page, false, a.x, a.y, nullptr, nullptr);
        lbf.anchors.push_back(std::move(a));
    }
    return true;
}

// A text of stored length `length` bytes; 0 or less means none.
std::u16string AnnotationText(AreaReader& r, int16_t length) {
    return length > 0 ? r.Text(length) : std::u16string();
}

void ReadStroke(AreaReader& r, tagStroke& s) {
    s.page = r.U16();
    const int32_t n = r.I32();
    // 12 is what follows the points: ratio, colour and thickness at 4 bytes each. The test comes
    // before the resize, so a false point count cannot size the vector.
    if (n < 0 || !r.Need(4 * static_cast<int64_t>(n) + 12)) {
        r.Fail();
        return;
    }
    s.points.resize(static_cast<size_t>(n));
    for (tagPoint16& p : s.points) {
        p.x = r.I16();
        p.y = r.I16();
    }
    s.ratio = r.F32();
    s.colour = r.U32();
    s.thickness = r.I32();
}

}  // namespace

// Reads five counts and then the scribbles, light pens, lines, memos and bookmarks in that order.
// The records have no separators, so each field must be read at exactly its stored width or all
// later ones shift. On false, out is empty.
bool ParseAnnotationBlock(AreaReader& block, tagAnnotations& out) {
    out = tagAnnotations();
    int32_t counts[5];
    for (int32_t& c : counts) c = block.I32();
    if (!block.ok()) return false;
    // Smallest record sizes bound every count before anything is allocated.
    static const int64_t kMinSize[5] = {18, 18, 22, 25, 25};
    int64_t least = 0;
    for (int i = 0; i < 5; ++i) {
        if (counts[i] < 0) return false;
        // One scribble and two lines need 18 + 2 * 22 = 62 bytes. Text and points come on top, so
        // this is a lower bound and the reads below can still fail.
        least += kMinSize[i] * counts[i];
    }
    if (!block.Need(least)) return false;
    out.scribbles.resize(static_cast<size_t>(counts[0]));
    // A stroke that fails does not end the loop; the ok() test at the end of the function throws
    // away everything read.
    for (tagScribble& s : out.scribbles) ReadStroke(block, s);
    out.lightPens.resize(static_cast<size_t>(counts[1]));
    for (tagLightPen& s : out.lightPens) ReadStroke(block, s);
    out.lines.resize(static_cast<size_t>(counts[2]));
    for (tagLine& l : out.lines) {
        l.page = block.U16();
        l.x1 = block.I16();
        l.y1 = block.I16();
        l.x2 = block.I16();
        l.y2 = block.I16();
        l.ratio = block.F32();
        l.colour = block.U32();
        l.lineValue = block.I32();
    }
    out.memos.resize(static_cast<size_t>(counts[3]));
    for (tagMemo& m : out.memos) {
        m.page = block.U16();
        m.collapsed = block.U8();
        m.text = AnnotationText(block, block.I16());
        m.x = block.I16();
        m.y = block.I16();
        m.width = block.I16();
        m.height = block.I16();
        m.ratio = block.F32();
        m.fontHeight = block.I32();
        m.colour = block.U32();
    }
    out.bookmarks.resize(static_cast<size_t>(counts[4]));
    for (tagBookmark& b : out.bookmarks) {
        b.page = block.U16();
        b.text = AnnotationText(block, block.I16());
        for (int16_t& v : b.rect) v = block.I16();
        b.ratio = block.F32();
        b.value = block.I32();
        b.colour = block.U32();
        b.position = block.U8();
    }
    if (!block.ok()) out = tagAnnotations();
    return block.ok();
}

// 0 stands for an unknown version, which is why ReadHeader can compare with 0.0f exactly. The text
// must match in full, and 0.99 counts only when the caller asks for it.
float VersionNumber(const std::string& version, bool acceptOldVersion) {
    if (version == "KVR Version 1.00") return 1.0f;
    if (version == "KVR Version 1.01") return 1.01f;
    if (acceptOldVersion && version == "KVR Version 0.99") return 0.99f;
    return 0.0f;
}

// The fixed part is 16 bytes of version, 2 skipped, 36 of id and 1 of marker count, 55 in all;
// markers of 5 bytes follow, so a table of 3 ends at byte 70. On failure the header may already
// hold the version and id.
bool ReadHeader(ByteSource& source, KvrHeader& header, ParseError& error, bool acceptOldVersion) {
    header = KvrHeader();
    const int64_t size = source.Size();
    if (size < kMinContainerSize)
        return Fail(error, IDS_OPEN_FAILED, Format("KVR file size is invalid - %lld", static_cast<long long>(size)));
    AreaReader r(source, 0, size);
    std::vector<uint8_t> raw;
    r.Bytes(16, raw);
    header.version.assign(raw.begin(), raw.end());
    if (VersionNumber(header.version, acceptOldVersion) == 0.0f)
        return Fail(error, IDS_BAD_VERSION, "Err kvr version str - " + header.version);
    r.Skip(2);
    r.Bytes(36, raw);
    header.id.assign(raw.begin(), raw.end());
    const uint8_t count = r.U8();
    if (!r.Need(5 * static_cast<int64_t>(count)))
        return Fail(error, IDS_OPEN_FAILED, "marker table runs past the file");
    header.markers.resize(count);
    for (_markerinfo& m : header.markers) {
        m.id = r.U8();
        m.offset = r.I32();
    }
    if (!r.ok()) return Fail(error, IDS_OPEN_FAILED, "marker table cannot be read");
    return true;
}

// An area ends at the nearest marker offset above its own, or at the end of the file, so the table
// need not be sorted. With offsets 100, 900 and 400 in a file of 2000 bytes, the area at 100 ends
// at 400 and the one at 900 ends at 2000.
int64_t AreaEnd(const std::vector<_markerinfo>& markers, int64_t offset, int64_t fileSize) {
    int64_t end = fileSize;
    for (const _markerinfo& m : markers)
        if (m.offset > offset && m.offset < end) end = m.offset;
    return end;
}

bool ParseArea(ByteSource& source, uint8_t id, int64_t offset, int64_t areaEnd, tagLBF& lbf,
               ParseError& error) {
    const int64_t fileSize = source.Size();
    // The byte at offset is the marker id, which ParseContainer has already compared, so the body
    // starts one further on.
    AreaReader r(source, offset + 1, areaEnd);
    switch (id) {
        case mkFileVersion: {
            std::vector<uint8_t> raw;
            if (!r.Bytes(4, raw)) return Damaged(error, id, "file version");
            lbf.fileVersion.assign(raw.begin(), raw.end());
            // The area's version has to agree with the header's, so lbf.version must be set before
            // this runs: 1.01 wants "1001" and 1.00 wants "1000".
            const char* wanted = lbf.version > 1.0f ? "1001" : "1000";
            if (lbf.fileVersion != wanted)
                return Fail(error, IDS_OPEN_FAILED, "invalid version = " + lbf.fileVersion);
            return true;
        }
        case mkTotalPage:
            lbf.pageCount = r.U16();
            return r.ok() || Damaged(error, id, "page count");
        case mkDefaultViewInfo:
            return ParseDefaultView(r, lbf) || Damaged(error, id, "default view");
        case mkUserTimeInfo:
            return ParseTimeInfo(r, offset, lbf) || Damaged(error, id, "reading time");
        case mkRasterImage:
            r.U32();
            r.U32();
            // Image data begins after the marker byte and the two 4-byte values just passed over,
            // 1 + 4 + 4 = 9.
            lbf.imageBase = offset + 9;
            return r.ok() || Damaged(error, id, "header");
        case mkThumbnail:
            return ParseThumbnails(r, offset, fileSize, lbf, error);
        case mkCoverInfo:
            return ParseCovers(r, lbf, error);
        case mkTextInfo:
            return ParseTextInfo(r, lbf, error);
        case mkImageSizeInfo:
            return ParseImageSizes(r, lbf, error);
        case mkFrustumTexture:
            return ParseTextures(r, lbf, error);
        case mkRasterImageInfo:
            return ParsePageEntries(r, fileSize, lbf, error);
        case mkmetainfo:
            return ParseMeta(r, lbf, error);
        case mkStartPageIndexes:
            return ParseStartPages(r, lbf, error);
        case mkTOCInfo:
            return ParseToc(r, lbf, error);
        case mkMultimediaContents:
            lbf.mediaSize = r.U32();
            r.Skip(4);
            lbf.mediaBase = offset + 9;
            return r.ok() || Damaged(error, id, "header");
        case mkMultimediaInfo:
            return ParseMediaList(r, fileSize, lbf, error);
        case mkLinkInfo:
            return ParseLinks(r, lbf, error);
        case mkAnnotationInfo: {
            const uint32_t length = r.U32();
            if (!r.ok()) return Damaged(error, id, "length");
            lbf.annotations = tagAnnotations();
            if (length == 0) return true;
            AreaReader block = r.Sub(length);
            return ParseAnnotationBlock(block, lbf.annotations) || Damaged(error, id, "records");
        }
        default:
            return true;  // areas without a body of their own
    }
}

// Both outputs are reset first, so nothing of an earlier parse remains. Apart from the areas, it
// checks what no single parser can see: that marker offsets lie in the file and that the two page
// counts agree.
bool ParseContainer(ByteSource& source, tagLBF& lbf, ParseError& error, const ParseOptions& options) {
    lbf = tagLBF();
    error = ParseError();
    KvrHeader header;
    if (!ReadHeader(source, header, error)) return false;
    lbf.versionString = header.version;
    lbf.documentId = header.id;
    lbf.version = VersionNumber(header.version);
    const int64_t fileSize = source.Size();
    const size_t count = header.markers.size();
    for (size_t i = 0; i < count; ++i) {
        // The callback gets the area's index and the number of areas, and can end the parse by
        // returning false. Such a stop has string id 0, unlike the failures, which carry an IDS_
        // value.
        if (options.beforeArea && !options.beforeArea(i, count)) {
            lbf = tagLBF();
            error = ParseError{0, "open stopped"};
            return false;
        }
        const _markerinfo& m = header.markers[i];
        if (m.offset < 0 || m.offset >= fileSize) {
            lbf = tagLBF();
            return Fail(error, IDS_OPEN_FAILED,
                        Format("markeroffset의 크기가 filesize를 넘었습니다.(marker=0X%x,offset=0X%x)", m.id,
                               static_cast<unsigned>(m.offset)));
        }
        uint8_t stored = 0;
        // The byte at the offset must repeat the id from the table, so a shifted or wrong offset
        // is caught before an area is read as something else.
        if (!source.ReadAt(m.offset, &stored, 1) || stored != m.id) {
            lbf = tagLBF();
            return Fail(error, IDS_OPEN_FAILED,
                        Format("marker offset이 틀렸습니다. marker - 0X%x, offset - 0X%x", m.id,
                               static_cast<unsigned>(m.offset)));
        }
        if (!ParseArea(source, m.id, m.offset, AreaEnd(header.markers, m.offset, fileSize), lbf, error)) {
            lbf = tagLBF();
            return false;
        }
    }
    // Has to wait until the loop is over, because the two counts come from different areas that
    // may be stored in either order.
    if (options.checkPageEntryCount && lbf.pageEntryCount != lbf.pageCount) {
        // The log is built before the record is reset; afterwards both counts would be gone.
        std::string log = Format("Image 갯수(%u)와 TotalPage(%u)가 다릅니다.", lbf.pageEntryCount,
                                 static_cast<unsigned>(lbf.pageCount));
        lbf = tagLBF();
        return Fail(error, IDS_OPEN_FAILED, log);
    }
    // A page table is always there once pages are, so page sizes can be asked for.
    if (lbf.pages.size() < static_cast<size_t>(lbf.pageCount) + 1)
        lbf.pages.resize(static_cast<size_t>(lbf.pageCount) + 1);
    return true;
}

}  // namespace doclib
