// Checks of the fixture writer against the container layout, read back here with a
// deliberately minimal reader of its own.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/djvu_page.h"
#include "testing/kvrfixture/ex_package.h"
#include "testing/kvrfixture/variants.h"
#include "testing/kvrfixture/writer.h"

using namespace kvrfixture;

namespace {

// Reads numbers at absolute offsets; throws when they lie outside the file.
struct Mini {
    // Borrowed, not copied: the container must outlive the Mini, which is why a Mini built on a
    // temporary is used within a single expression here.
    const Bytes& b;
    uint64_t U(size_t at, int n) const { return PeekLe(b, at, n); }
    int32_t I32(size_t at) const { return static_cast<int32_t>(U(at, 4)); }
    uint16_t U16(size_t at) const { return static_cast<uint16_t>(U(at, 2)); }
    // Needs at least 16 bytes and does not check for them itself; Problems() calls it after its
    // own size tests.
    std::string Version() const { return std::string(b.begin(), b.begin() + 16); }
    std::vector<std::pair<uint8_t, int32_t>> Table() const {
        std::vector<std::pair<uint8_t, int32_t>> t;
        // Byte 54 holds the number of entries. Each entry takes 5 bytes, an id and then a 4-byte
        // offset, so 18 entries end at 55 + 5 * 18 = 145, where the worked example's first area
        // starts.
        for (size_t i = 0; i < b.at(54); ++i) t.push_back({b.at(55 + 5 * i), I32(56 + 5 * i)});
        return t;
    }
    std::map<uint8_t, int32_t> Areas() const {
        std::map<uint8_t, int32_t> m;
        // When an id occurs twice the later entry wins, so a repeated id shows only in Table().
        for (auto [id, off] : Table()) m[id] = off;
        return m;
    }
    // Throws when the table has no such id, so a test that asks for an absent area fails instead
    // of reading elsewhere.
    size_t Area(uint8_t id) const { return static_cast<size_t>(Areas().at(id)); }
    // Bytes from an area's marker to the next area (or the end of the file).
    size_t AreaSize(uint8_t id) const {
        auto t = Table();
        // The end comes from the next table entry, not from the next higher offset, so the result
        // is right only when the table lists areas in file order.
        for (size_t i = 0; i < t.size(); ++i)
            if (t[i].first == id)
                return (i + 1 < t.size() ? t[i + 1].second : b.size()) - t[i].second;
        throw std::out_of_range("no such area");
    }
    // Rules a sound container keeps; the names of those it breaks.
    std::set<std::string> Problems() const {
        std::set<std::string> p;
        // The two size tests return at once, because the version, the count byte and the table can
        // be read only when these bytes exist. An empty table in a 55-byte file passes both.
        if (b.size() <= 50) return {"size"};
        if (b.size() < 55 || b.size() < 55 + 5 * size_t{b[54]}) return {"header"};
        const std::string v = Version();
        if (v != "KVR Version 1.00" && v != "KVR Version 1.01") p.insert("version");
        // Starts below the lowest id so that the first entry passes the order test. After the loop
        // it holds the last id in the table, which the annotation check uses.
        int prev = -1;
        for (auto [id, off] : Table()) {
            // The sign is tested before the cast, and a bad offset ends the checks because the
            // marker at that place cannot be read.
            if (off < 0 || static_cast<size_t>(off) >= b.size()) {
                p.insert("offset");
                return p;
            }
            if (b[off] != id) p.insert("marker");
            // Ids must rise strictly, so a duplicate id counts as an order problem too.
            if (id <= prev) p.insert("order");
            prev = id;
        }
        // The checks below follow offsets from the table into the areas, so they run only when the
        // table itself has passed.
        if (!p.empty()) return p;
        auto a = Areas();
        // The four characters after the 0xA0 marker repeat the version without its dot: "1000"
        // goes with 1.00 and "1001" with 1.01.
        if (a.count(0xA0) && std::string(b.begin() + a[0xA0] + 1, b.begin() + a[0xA0] + 5) !=
                                 (v == "KVR Version 1.00" ? "1000" : "1001"))
            p.insert("file_version");
        if (a.count(0xB1) && a.count(0xA1)) {
            // S / 8 gives the page count, yet one entry more is stored, the end of the last page.
            // With two pages S / 8 is 2 and entries 0, 1 and 2 are read, hence the k <= S / 8
            // below.
            const size_t P = U16(a[0xA1] + 1), S = U16(a[0xB1] + 1);
            if (S / 8 != P) p.insert("page_count");
            for (size_t k = 0; S && k <= S / 8; ++k) {
                // The low byte of an entry is the image type, so the shift leaves the offset.
                // Offsets count from the start of the image data, which makes the comparison with
                // the file size a loose upper bound. Equal neighbours are allowed; only a decrease
                // is a problem.
                uint64_t e = U(a[0xB1] + 3 + 8 * k, 8) >> 8;
                if (e >= b.size()) p.insert("page_entry_size");
                if (k && e < (U(a[0xB1] + 3 + 8 * (k - 1), 8) >> 8)) p.insert("page_entry_order");
            }
        }
        // The six sizes are there only when the flag is nonzero. With a zero flag the area can end
        // after 5 bytes, and reading on would take the next area's bytes for sizes.
        if (a.count(0xAB) && U(a[0xAB] + 1, 4))
            for (int i = 0; i < 6; ++i)
                if (I32(a[0xAB] + 5 + 4 * i) < 0) p.insert("cover_size");
        if (a.count(0xB0))
            for (int i = 0; i < 9; ++i)
                if (I32(a[0xB0] + 5 + 4 * i) < 0) p.insert("texture_size");
        if (a.count(0xB7) && U16(a[0xB7] + 1)) {
            size_t at = a[0xB7] + 3;
            const int32_t n = I32(at);
            at += 4;
            // A record is a 2-byte name length in bytes, the name, 10 bytes of fields, the 4-byte
            // offset and 4 bytes more. The worked example's 32-letter name takes 64 bytes, so its
            // record is 2 + 64 + 10 + 8 = 84 bytes long.
            for (int32_t i = 0; i < n; ++i) {
                at += 2 + U16(at) + 10;
                // The cast turns a negative offset into a huge one, so this single comparison
                // catches both ends.
                if (static_cast<size_t>(I32(at)) >= b.size()) p.insert("media_offset");
                at += 8;
            }
        }
        if (a.count(0xBA)) {
            // The annotation area must come last and its stated length must reach the end of the
            // file exactly. In the worked example 1317 + 5 + 20 = 1342, so a file one byte short
            // is noticed here.
            const size_t last = a[0xBA];
            if (prev != 0xBA || last + 5 + U(last + 1, 4) != b.size()) p.insert("annotation_end");
        }
        return p;
    }
};

Bytes Inflate(const Bytes& z, size_t size, int* rc) {
    // The spare byte lets data that inflates to one byte more than expected come back longer than
    // expected, so it cannot pass for a match. It also keeps the buffer from being empty when size
    // is 0.
    Bytes out(size + 1);
    uLongf n = out.size();
    *rc = uncompress(out.data(), &n, z.data(), z.size());
    // uncompress has replaced n with the number of bytes it wrote.
    out.resize(n);
    return out;
}

// Sizes of the areas of the worked two-page example: offsets of its marker bytes.
const std::vector<std::pair<uint8_t, uint32_t>> kWorkedOffsets = {
    {0xA0, 145},  {0xA1, 150},  {0xA3, 153},  {0xA4, 156},  {0xA9, 169},  {0xAA, 371},
    {0xAB, 581},  {0xAC, 803},  {0xAF, 956},  {0xB0, 967},  {0xB1, 1008}, {0xB3, 1035},
    {0xB4, 1083}, {0xB5, 1096}, {0xB6, 1134}, {0xB7, 1153}, {0xB8, 1244}, {0xBA, 1317}};

}  // namespace

TEST(KvrWriter, MatchesTheWorkedTwoPageExample) {
    // Content of the same sizes as the worked example: pages of 134 and 59 bytes
    // (thumbnails swapped), two covers, one font and a 14-byte text layer, two
    // start-page pairs, one contents entry, one 10-byte media item, a link and an anchor.
    const Bytes p(134, 0x11), q(59, 0x22);
    Book b;
    b.version = "1.01";
    b.pages = {{p, q, 16, 12}, {q, p, 16, 12}};
    b.cover_flag = true;
    b.covers[0] = p;
    b.covers[1] = q;
    b.text = TextLayer{{u"Serif"}, {TextPage{1, {TextBlock{}}}}};
    b.metadata_xml = MetadataXml("Worked", "Example");
    b.start_pages = {{1, 1}, {2, 2}};
    b.contents = {{1, u"Intro", u"anchor2"}};
    b.media = {{u"worked-example-media-item-01.bin", 0, 0, 8, 8, 1, Bytes(10, 0x33)}};
    b.links = {{u"next", u"page-2", 0, 0, 4, 4, {1, 2, 3, 0xFF}, 0}};
    b.anchors = {{u"anchor2", 0, 0, 1}};

    Layout layout;
    const Bytes file = WriteKvr(b, &layout);
    // Fatal, because the offsets of all areas after the text layer rest on this size: 11 bytes of
    // header, 128 for the font name and 14 of zlib data make the 153 bytes from 803 to 956.
    ASSERT_EQ(layout.text_compressed_size, 14u) << "zlib gives a different size here";
    // Only the metadata's compressed size cannot be matched; later areas move by it.
    const int64_t shift = static_cast<int64_t>(Mini{file}.AreaSize(0xB3)) - 48;
    ASSERT_EQ(layout.areas.size(), kWorkedOffsets.size());
    for (size_t i = 0; i < kWorkedOffsets.size(); ++i) {
        auto [id, offset] = kWorkedOffsets[i];
        EXPECT_EQ(layout.areas[i].id, id);
        // Area 0xB3 itself starts before the bytes that vary, so only ids above it are moved.
        EXPECT_EQ(layout.areas[i].offset, offset + (id > 0xB3 ? shift : 0)) << std::hex << int(id);
    }
    EXPECT_EQ(layout.header_size, 145u);
    EXPECT_EQ(layout.image_base, 178u);
    // Two pages give three offsets: the start of each page and the end of the last, 134 + 59 =
    // 193. The swapped thumbnails give 0, 59, 193 in the same way.
    EXPECT_EQ(layout.page_entries, (std::vector<uint64_t>{0, 134, 193}));
    EXPECT_EQ(layout.thumbnail_offsets, (std::vector<uint32_t>{0, 59, 193}));
    // The thumbnail area starts at 371; its marker, 4 further bytes and three 4-byte offsets take
    // 17, so the data begins at 388.
    EXPECT_EQ(layout.thumbnail_base, 388u);
    EXPECT_EQ(layout.media_base, 1143u + shift);
    EXPECT_EQ(file.size(), 1342u + shift);
    EXPECT_EQ(Mini{file}.Problems(), std::set<std::string>{});
    // The page entries hold the offsets shifted left by 8 (image type 0 below).
    EXPECT_EQ(Mini{file}.U(1008 + 3 + 8, 8), uint64_t{134} << 8);
    // Link texts carry no terminator; contents texts do.
    EXPECT_EQ(Mini{file}.U16(layout.At(0xB8) + 5 + 8), 8u);
    // The five letters of "Intro" and the terminator take two bytes each, 12 in all. The sum skips
    // the 3-byte area head, the 2-byte entry count and the level byte.
    EXPECT_EQ(Mini{file}.U16(layout.At(0xB5) + 3 + 2 + 1), 12u);
}

TEST(KvrWriter, TextLayerInflatesToTheStoredRecords) {
    TextObject o;
    o.flags = 0x11;
    o.code = u'A';
    o.x = 0x0102;
    // A negative position checks that coordinates are stored as signed 16-bit values: -2 becomes
    // FE FF.
    o.y = -2;
    o.width = 7;
    o.height = 9;
    o.font_size = 12;
    o.font_face = 1;
    o.style = 4;
    o.colour = 0x20;
    Book b;
    b.pages = {{Bytes(20, 1), Bytes(10, 2), 10, 10}, {Bytes(20, 1), Bytes(10, 2), 10, 10}};
    b.text = TextLayer{{u"Serif", u"Sans"}, {TextPage{2, {TextBlock{{o}}}}}};
    Layout layout;
    const Bytes file = WriteKvr(b, &layout);
    const Mini m{file};
    const size_t A = m.Area(0xAC);
    // Six bytes of page number and counts and 17 bytes for the object, 23 in all. The fields have
    // different values so that swapped fields or swapped bytes change the result.
    const Bytes expected = {2,    0,    1,    0, 1, 0,  // page 2, one block, one object
                            0x11, 0x41, 0x00, 2, 1, 0xFE, 0xFF, 7, 0, 9, 0, 0, 12, 1, 0, 4, 0x20};
    // After the 5-byte area head come the inflated size (4 bytes), the number of fonts (2 bytes),
    // the font names in slots of 128 bytes, and then the zlib data.
    EXPECT_EQ(m.U(A + 5, 4), expected.size());
    EXPECT_EQ(m.U16(A + 9), 2u);
    EXPECT_EQ(m.U16(A + 11), u'S');
    EXPECT_EQ(m.U16(A + 11 + 128), u'S');
    // Four letters take 8 bytes, so this reads the first unit after the name.
    EXPECT_EQ(m.U16(A + 11 + 128 + 8), 0u);  // "Sans" is zero-padded
    // B counts what follows the area head. Taking off the 6 bytes of inflated size and font count
    // and the two name slots leaves the compressed length C.
    const size_t B = m.I32(A + 1), C = B - 6 - 2 * 128;
    EXPECT_EQ(A + 5 + B, m.Area(0xAF)) << "block size covers exactly the rest of the area";
    Bytes z(file.begin() + A + 11 + 256, file.begin() + A + 11 + 256 + C);
    int rc = 0;
    EXPECT_EQ(Inflate(z, expected.size(), &rc), expected);
    EXPECT_EQ(rc, Z_OK);
}

TEST(KvrWriter, ExPackageDirectoryFindsEachFile) {
    const Bytes pack = MakeExPackage({{"model.x", Bytes(5, 7)}, {"skin.png", Bytes(3, 9)}});
    const Mini m{pack};
    // The package begins with the offset of its directory, which follows the file data and starts
    // with the number of files.
    size_t at = m.U(0, 4);
    ASSERT_EQ(m.U(at, 4), 2u);
    at += 4;
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i) {
        const size_t len = m.U16(at);
        names.emplace_back(pack.begin() + at + 2, pack.begin() + at + 2 + len);
        // Offset and size come after the name and 10 bytes of other fields. A whole record is 2 +
        // len + 10 + 4 + 4 = 20 + len bytes, which is the step at the end of the loop.
        const size_t off = m.U(at + 2 + len + 10, 4), size = m.U(at + 2 + len + 14, 4);
        EXPECT_EQ(size, i == 0 ? 5u : 3u);
        // The two files are filled with different bytes, so an offset that leads to the wrong file
        // shows here.
        EXPECT_EQ(pack.at(off), i == 0 ? 7 : 9);
        at += 20 + len;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"model.x", "skin.png"}));
    // The directory has to end exactly where the package does; a wrong record length would miss
    // that point.
    EXPECT_EQ(at, pack.size());
}

TEST(DjvuPage, EncodersMakeSinglePageDjvuOfTheAskedSize) {
    struct Case {
        PageKind kind;
        const char* chunk;
    };
    // Colour and grey pages carry their picture in wavelet chunks (BG44), bilevel pages in a JB2
    // chunk (Sjbz), so the chunk name shows which encoder ran.
    for (const Case& c : {Case{PageKind::kColour, "BG44"}, Case{PageKind::kGrey, "BG44"},
                          Case{PageKind::kBilevel, "Sjbz"}}) {
        const Bytes page = MakeDjvuPage(37, 23, c.kind, 5);
        TempDir dir;
        const std::string path = dir.path() + "/p.djvu";
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(page.data(), 1, page.size(), f);
        // Closing flushes the buffered bytes, which has to happen before djvudump opens the file.
        fclose(f);
        ProgramResult r = RunProgram({"djvudump", path});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("FORM:DJVU"), std::string::npos) << r.output;
        // Matched against djvudump's own layout, spaces included. Width and height differ, so
        // exchanged dimensions would fail.
        EXPECT_NE(r.output.find("INFO [10]         DjVu 37x23"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.chunk), std::string::npos) << r.output;
    }
}

TEST(KvrVariants, EachBreaksOrStretchesExactlyTheIntendedRule) {
    Layout base_layout;
    const Bytes base = WriteKvr(SmallBook(), &base_layout);
    // Fatal, because a problem found in a variant can be put down to that variant only when the
    // book it derives from has none.
    ASSERT_EQ(Mini{base}.Problems(), std::set<std::string>{});

    // Broken variants: the rule a reader must refuse them for.
    const std::map<std::string, std::string> refused_for = {
        {"offset_past_end", "offset"},
        {"wrong_marker_byte", "marker"},
        {"page_entry_count_mismatch", "page_count"},
        {"page_entries_missing", "page_count"},
        {"page_entries_decreasing", "page_entry_order"},
        {"page_entry_past_end", "page_entry_size"},
        {"cover_size_negative", "cover_size"},
        {"texture_size_negative", "texture_size"},
        {"media_offset_past_end", "media_offset"},
        {"version_bad", "version"},
        {"version_099", "version"},
        {"file_version_mismatch", "file_version"},
        {"size_50_bytes", "size"},
        {"truncated_in_marker_table", "header"},
        {"truncated_in_page_images", "offset"},
        {"truncated_in_text_layer", "offset"},
        {"truncated_last_byte", "annotation_end"},
    };
    std::set<std::string> seen;
    for (const Variant& v : Variants()) {
        SCOPED_TRACE(v.name);
        EXPECT_TRUE(seen.insert(v.name).second) << "duplicate name";
        const Bytes file = v.make();
        const Mini m{file};
        auto it = refused_for.find(v.name);
        if (it != refused_for.end()) {
            EXPECT_TRUE(v.broken);
            // The whole set is compared, so a variant that breaks a second rule fails as well. A
            // variant that is neither in the map nor expected to open gets no check of its
            // problems in this loop.
            EXPECT_EQ(m.Problems(), std::set<std::string>{it->second});
        } else if (v.opens) {
            EXPECT_EQ(m.Problems(), std::set<std::string>{});
        }
        // rfind with position 0 tests for a prefix; "size_5" covers both the 50-byte and the
        // 51-byte file.
        if (v.name.rfind("truncated", 0) == 0 || v.name.rfind("size_5", 0) == 0) {
            EXPECT_LT(file.size(), base.size());
            EXPECT_TRUE(std::equal(file.begin(), file.end(), base.begin()))
                << "a prefix of the book";
        }
    }

    // Variants whose fault lies inside an area that passes the table checks.
    auto make = [](const char* name) { return FindVariant(name)->make(); };
    {
        const Bytes f = make("thumbnail_offsets_decreasing");
        const Mini m{f};
        // The thumbnail offsets begin after the marker and 4 more bytes. Problems() does not look
        // at them, so entries 1 and 2 are compared here; the unchanged file size shows that
        // nothing else moved.
        const size_t t = m.Area(0xAA) + 5;
        EXPECT_GT(m.U(t + 4, 4), m.U(t + 8, 4));
        EXPECT_EQ(f.size(), base.size());
    }
    {
        const Bytes f = make("text_zlib_corrupt");
        int rc = 0, base_rc = 0;
        // Cuts the same range out of both files by the base book's layout. That the base inflates
        // cleanly proves the range right, so the error in the other file comes from its changed
        // bytes.
        auto zlib_of = [&](const Bytes& x) {
            return Bytes(x.begin() + base_layout.text_position,
                         x.begin() + base_layout.text_position + base_layout.text_compressed_size);
        };
        Inflate(zlib_of(base), base_layout.text_inflated_size, &base_rc);
        Inflate(zlib_of(f), base_layout.text_inflated_size, &rc);
        EXPECT_EQ(base_rc, Z_OK);
        EXPECT_EQ(rc, Z_DATA_ERROR);
        EXPECT_EQ(Mini{f}.Problems(), std::set<std::string>{});
    }
    {
        const Bytes f = make("annotation_counts_too_large");
        const Mini m{f};
        const size_t A = m.Area(0xBA);
        EXPECT_EQ(m.I32(A + 5), 1000);
        // The block opens with five 4-byte counts, 20 bytes, and a record of the first kind takes
        // 18 bytes even without points. A thousand of them would need 18020 bytes.
        EXPECT_LT(m.U(A + 1, 4), 20u + 1000u * 18u) << "records cannot fit the block";
    }

    // Edge variants: the edge each one sits on.
    {
        const Bytes f = make("reading_time_flag_only");
        // Only the marker and the 2-byte flag are left.
        EXPECT_EQ(Mini{f}.AreaSize(0xA4), 3u);
        EXPECT_EQ(Mini{base}.AreaSize(0xA4), 13u) << "the sound form reserves 12 bytes";
    }
    {
        const Bytes f = make("empty_optional_areas");
        const Mini m{f};
        EXPECT_EQ(m.AreaSize(0xA3), 3u);
        EXPECT_EQ(m.AreaSize(0xA4), 13u);
        EXPECT_EQ(m.AreaSize(0xAB), 5u);
        EXPECT_EQ(m.I32(m.Area(0xAC) + 1), 0);
        EXPECT_EQ(m.I32(m.Area(0xB3) + 1), 0);
        for (uint8_t id : {0xB4, 0xB5, 0xB7}) EXPECT_EQ(m.AreaSize(id), 3u) << int(id);
        EXPECT_EQ(m.AreaSize(0xB6), 9u);
        EXPECT_EQ(m.AreaSize(0xB8), 5u);
        // The 5-byte area head and five zero counts. This differs from annotations_zero_length
        // below, where the block itself has length 0 and the area is 5 bytes.
        EXPECT_EQ(m.AreaSize(0xBA), 25u);
    }
    // Bytes 0 to 54, ending with the count byte: the shortest file that gets past both size tests
    // of Problems().
    EXPECT_EQ(make("empty_marker_table").size(), 55u);
    EXPECT_EQ(make("size_51_bytes").size(), 51u);
    {
        const Bytes f = make("no_pages");
        const Mini m{f};
        EXPECT_EQ(m.U16(m.Area(0xA1) + 1), 0u);
        // Marker and a zero size only: without pages even the closing offset is left out.
        EXPECT_EQ(m.AreaSize(0xB1), 3u);
        EXPECT_EQ(m.Areas().count(0xAA), 0u);
    }
    {
        const Bytes f = make("contents_title_empty");
        const Mini m{f};
        size_t at = m.Area(0xB5) + 3;
        ASSERT_EQ(m.U16(at), 3u);
        at += 2;
        // Steps over two entries, each a level byte, a title and a target, both texts led by their
        // length in bytes. That leaves the third entry, whose title is the empty one.
        for (int i = 0; i < 2; ++i) {
            at += 1 + 2 + m.U16(at + 1);
            at += 2 + m.U16(at);
        }
        // An empty title is stored as length 0, without the terminator that other contents texts
        // carry. The target's length follows directly; its 14 bytes are six letters and a
        // terminator.
        EXPECT_EQ(m.U16(at + 1), 0u);
        EXPECT_EQ(m.U16(at + 3), 14u);
    }
    {
        const Bytes f = make("annotation_texts_empty");
        const Mini m{f};
        const size_t A = m.Area(0xBA);
        // One scribble of 3 points, one light pen of 2, one line: then the memo.
        const size_t memo = A + 5 + 20 + (18 + 12) + (18 + 8) + 22;
        EXPECT_EQ(m.U16(memo + 3), 0u);
        EXPECT_EQ(m.U16(memo + 25 + 2), 0u);
        // With empty texts the memo and the record after it take 25 bytes each, so the two must
        // end the file. This also confirms the sum that led to memo.
        EXPECT_EQ(memo + 50, f.size());
    }
    // The position comes from the base book, which holds as long as the variant changes this byte
    // in place and moves nothing before it.
    EXPECT_EQ(make("default_view_0x88")[Mini{base}.Area(0xA3) + 7], 0x88);
    EXPECT_EQ(make("default_view_0x05")[Mini{base}.Area(0xA3) + 7], 0x05);
    {
        const Bytes f = make("page_sizes_differ");
        const Mini m{f};
        // Width and height follow for each page in turn, 2 bytes each, from the third byte on: 500
        // by 1000, then 600 by 2400.
        const size_t A = m.Area(0xAF);
        EXPECT_EQ(m.U16(A + 3), 500u);
        EXPECT_EQ(m.U16(A + 5), 1000u);
        EXPECT_EQ(m.U16(A + 7), 600u);
        EXPECT_EQ(m.U16(A + 9), 2400u);
    }
    {
        const Bytes f = make("annotations_zero_length");
        EXPECT_EQ(Mini{f}.AreaSize(0xBA), 5u);
        EXPECT_EQ(Mini{f}.U(Mini{f}.Area(0xBA) + 1, 4), 0u);
    }
    EXPECT_EQ(Mini{make("version_100")}.Version(), "KVR Version 1.00");
    EXPECT_EQ(Mini{make("unread_areas")}.Table().size(), base_layout.areas.size() + 8);
}

TEST(KvrFixtureTool, WritesVariantsAndRefusesUnknownNames) {
    const char* bin = getenv("QUORVANE_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    const std::string tool = std::string(bin) + "/kvrfixture";
    TempDir dir;
    const std::string out = dir.path() + "/v.kvr";
    ProgramResult r = RunProgram({tool, "variant", "default_view_0x05", out});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::ifstream in(out, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, FindVariant("default_view_0x05")->make());

    // Exit code 2 stands for arguments the tool does not accept: an unknown variant, or a page
    // count of 0 or 1000. A file that cannot be written, as in the missing directory below, need
    // only give a nonzero code.
    EXPECT_EQ(RunProgram({tool, "variant", "no_such_variant", out}).exit_code, 2);
    EXPECT_EQ(RunProgram({tool, "sample", out, "--pages", "0"}).exit_code, 2);
    EXPECT_EQ(RunProgram({tool, "shapes", out, "--pages", "1000"}).exit_code, 2);
    // The shapes book the tests knew as the sample keeps its name's pages.
    ASSERT_EQ(RunProgram({tool, "shapes", out, "--pages", "2"}).exit_code, 0);
    std::ifstream shapes(out, std::ios::binary);
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(shapes)), std::istreambuf_iterator<char>()), WriteKvr(SampleBook(2)));
    EXPECT_NE(RunProgram({tool, "variant", "no_pages", dir.path() + "/missing/x.kvr"}).exit_code,
              0);
    r = RunProgram({tool, "list"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find("truncated_last_byte\tbroken\trefused"), std::string::npos);
}

TEST(KvrWriter, SampleBookIsSound) {
    Layout layout;
    const Bytes file = WriteKvr(SampleBook(3), &layout);
    EXPECT_EQ(Mini{file}.Problems(), std::set<std::string>{});
    // At 55 + 5 bytes per entry the limit leaves room for 40 areas, which end at 255.
    EXPECT_LE(layout.header_size, 256u) << "the marker table must fit the first web read";
    const std::string xml(MetadataXml("Quorvane sample book", "Fixture writer"));
    const Mini m{file};
    const size_t A = m.Area(0xB3);
    int rc = 0;
    // The area head is the marker, the compressed size and the inflated size, 9 bytes, and then
    // the zlib data.
    const Bytes z(file.begin() + A + 9, file.begin() + A + 9 + m.I32(A + 1));
    const Bytes inflated = Inflate(z, m.U(A + 5, 4), &rc);
    EXPECT_EQ(rc, Z_OK);
    EXPECT_EQ(std::string(inflated.begin(), inflated.end()), xml);
}

namespace {

// A page of a book drawn by DjVuLibre's own decoder at its full size, as grey levels.
struct Grey {
    int width = 0, height = 0;
    Bytes pixels;
    // Rows are stored top to bottom without padding. The caller must keep x and y inside the
    // picture, as no bounds are checked.
    bool Dark(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] < 128; }
};

Grey Decode(const Bytes& djvu) {
    TempDir dir;
    const std::string in = dir.path() + "/page.djvu", out = dir.path() + "/page.pgm";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before ddjvu reads it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(djvu.data()), static_cast<std::streamsize>(djvu.size()));
    const ProgramResult r = RunProgram({"ddjvu", "-format=pgm", in, out});
    if (r.exit_code != 0) throw std::runtime_error("ddjvu failed: " + r.output);
    std::ifstream f(out, std::ios::binary);
    std::string magic;
    Grey g;
    int levels = 0;
    f >> magic >> g.width >> g.height >> levels;
    // Takes the single whitespace byte that ends the PGM header. Skipping whitespace with >>
    // instead would swallow leading pixels whose values happen to be whitespace codes.
    f.get();
    g.pixels.resize(static_cast<size_t>(g.width) * g.height);
    f.read(reinterpret_cast<char*>(g.pixels.data()), static_cast<std::streamsize>(g.pixels.size()));
    // A short read leaves the stream failed, so a cut-off picture is refused too. With 255 levels
    // each pixel is one byte, as the read above assumes.
    if (magic != "P5" || levels != 255 || !f) throw std::runtime_error("ddjvu wrote no grey picture");
    return g;
}

std::u16string TextOf(const TextBlock& block) {
    std::u16string text;
    for (const TextObject& o : block.objects) text.push_back(o.code);
    return text;
}

bool Inside(const TextObject& o, int x, int y, int margin = 0) {
    // The far edges are exclusive. A box at x 100 of width 10 covers 100 to 109, and with a margin
    // of 6 it covers 94 to 115.
    return x >= o.x - margin && x < o.x + o.width + margin && y >= o.y - margin && y < o.y + o.height + margin;
}

}  // namespace

TEST(PrintedSampleBook, HasTheAreasOfABookAtEveryLength) {
    for (int count : {1, 2, 7}) {
        SCOPED_TRACE(count);
        const Book b = PrintedSampleBook(count);
        EXPECT_EQ(Mini{WriteKvr(b)}.Problems(), std::set<std::string>{});
        ASSERT_EQ(b.pages.size(), static_cast<size_t>(count));
        for (const Page& p : b.pages) {
            EXPECT_EQ(p.width, 1500);
            EXPECT_EQ(p.height, 2250);
            EXPECT_FALSE(p.thumbnail.empty());
        }
        EXPECT_TRUE(b.cover_flag);
        EXPECT_FALSE(b.covers[0].empty());
        EXPECT_FALSE(b.covers[2].empty());  // the back cover, where the reader looks for it
        ASSERT_TRUE(b.text);
        EXPECT_EQ(b.text->pages.size(), static_cast<size_t>(count));
        // Contents and links lead to anchors of pages the book has.
        std::set<std::u16string> anchors;
        for (const Anchor& a : b.anchors) {
            // Anchor pages count from 0, so the last valid one is count - 1.
            EXPECT_LT(a.page, count);
            anchors.insert(a.name);
        }
        for (const TocEntry& e : b.contents) EXPECT_TRUE(anchors.count(e.target)) << e.level;
        for (const Link& l : b.links) {
            EXPECT_TRUE(anchors.count(l.target));
            EXPECT_EQ(l.page, 0) << "the title page's contents lines";
        }
        // One contents entry has no line of its own among the links.
        EXPECT_EQ(b.links.size(), b.contents.size() - 1);
        // Pages count from 0: a longer book opens at its second page, while a one-page book has
        // only page 0.
        EXPECT_EQ(b.reading_time.last_page, count > 1 ? 1 : 0) << "opens at the first chapter";
        const Annotations& a = b.annotations;
        ASSERT_EQ(a.scribbles.size() + a.light_pens.size() + a.lines.size() + a.memos.size() + a.bookmarks.size(), 5u)
            << "one of each kind";
        for (uint16_t page : {a.scribbles[0].page, a.light_pens[0].page, a.lines[0].page, a.memos[0].page, a.bookmarks[0].page})
            EXPECT_LT(page, count);
    }
    // The whole text: five chapters, each opening on its own page, and the figure.
    const Book b = PrintedSampleBook(7);
    EXPECT_EQ(b.contents.size(), 6u);
    // The low three bits of an object's flags tell its kind: 2 is the figure, and 1 is a letter in
    // the test below.
    int figures = 0;
    for (const TextPage& page : b.text->pages)
        for (const TextBlock& block : page.blocks)
            for (const TextObject& o : block.objects) figures += (o.flags & 7) == 2;
    EXPECT_EQ(figures, 1);
}

// What the text layer says stands where the page shows it: every letter's box holds ink, and
// no ink lies outside the boxes of the letters and the figure (a letter's box is its advance;
// a few letters, like the tail of a j, reach a little past it).
TEST(PrintedSampleBook, TextLayerMatchesTheDrawnLetters) {
    const Book b = PrintedSampleBook(5);
    for (size_t i = 0; i < b.pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        const Grey g = Decode(b.pages[i].djvu);
        // The picture must have the page's full size, because the text boxes are compared with its
        // pixels without scaling.
        ASSERT_EQ(g.width, 1500);
        ASSERT_EQ(g.height, 2250);
        std::vector<const TextObject*> boxes;
        int empty = 0, letters = 0;
        for (const TextBlock& block : b.text->pages[i].blocks)
            for (const TextObject& o : block.objects) {
                if (o.code == u'\n') continue;
                // Spaces and the figure are added before the filter below: they need no ink check
                // of their own, but ink inside their boxes is not stray.
                boxes.push_back(&o);
                if (o.code == u' ' || (o.flags & 7) != 1) continue;
                ++letters;
                bool ink = false;
                for (int y = o.y; y < o.y + o.height && !ink; ++y)
                    for (int x = o.x; x < o.x + o.width && !ink; ++x) ink = g.Dark(x, y);
                empty += !ink;
            }
        // Guards against a pass without evidence: a page with no letters would have no empty boxes
        // either.
        EXPECT_GT(letters, 20);
        EXPECT_EQ(empty, 0) << "letters whose box holds no ink";
        int stray = 0;
        std::string where;
        // The reverse direction: each dark pixel must lie within 6 pixels of some box. Only the
        // first stray one is kept for the message, which is enough to find the place.
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x)
                if (g.Dark(x, y) &&
                    std::none_of(boxes.begin(), boxes.end(), [&](const TextObject* o) { return Inside(*o, x, y, 6); }))
                    if (++stray == 1) where = std::to_string(x) + "," + std::to_string(y);
        EXPECT_EQ(stray, 0) << "ink outside every box of the text layer, the first at " << where;
    }
    // Read in order, a paragraph is its sentences: the words at the ends of its lines keep
    // their spaces, and a line break ends it.
    const std::u16string first = TextOf(b.text->pages[1].blocks.at(2));
    EXPECT_EQ(first.rfind(u"Paper begins as something else. For most of its history it was made from worn-out cloth:", 0), 0u)
        << std::string(first.begin(), first.end());
    // A doubled space would mean that a line's closing space was stored twice where two lines
    // join.
    EXPECT_EQ(first.find(u"  "), std::u16string::npos);
    EXPECT_EQ(first.back(), u'\n');
}
