/*
 * Builds KVR books in memory and keeps a table of named variants of them, some broken and some
 * unusual but well formed. A variant stores a function rather than bytes, so nothing is written
 * until that function is called. Most of these functions start from the small book and take one of
 * three routes: change the book before it is written, overwrite bytes after writing with the help
 * of the recorded layout, or cut the written file short. The small book's contents are therefore
 * part of the contract: variants index its pages, covers, media and annotations directly. A larger
 * sample book is built separately, from a page count.
 */
#include "testing/kvrfixture/variants.h"

#include <stdexcept>

#include "testing/kvrfixture/djvu_page.h"
#include "testing/kvrfixture/ex_package.h"
#include "testing/kvrfixture/writer.h"

namespace kvrfixture {

namespace {

std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }

// The thumbnail is an eighth of the page each way but at least 8 pixels: 600 x 800 gives 75 x 100,
// while 48 x 64 gives 8 x 8, since 48 / 8 = 6 is raised. The size is stored in 16 bits, so w and h
// must not exceed 65535.
Page MakePage(int w, int h, PageKind kind, uint32_t number) {
    Page p;
    p.djvu = MakeDjvuPage(w, h, kind, number);
    p.thumbnail = MakeDjvuPage(std::max(8, w / 8), std::max(8, h / 8), kind, number);
    p.width = static_cast<uint16_t>(w);
    p.height = static_cast<uint16_t>(h);
    return p;
}

// The number counts from 1, unlike the page indexes in memos, media and anchors, which count from
// 0.
TextPage PageText(uint16_t number, const std::string& text, int16_t x, int16_t y) {
    TextPage page;
    page.page_number = number;
    page.blocks.push_back(MakeTextBlock(U(text), x, y, 8, 14, 10));
    return page;
}

// Holds one record of each of five kinds. The text-clearing variant indexes memo 0 and bookmark 0,
// and the bookmark sits on page index 2, so the book needs at least three pages.
Annotations SomeAnnotations() {
    Annotations a;
    a.scribbles.push_back({0, {{10, 10}, {20, 14}, {30, 11}}, 1.0f, 0x000000FF, 2});
    a.light_pens.push_back({1, {{5, 40}, {40, 40}}, 1.0f, 0x0000FFFF, 8});
    a.lines.push_back({0, 4, 50, 44, 50, 1.0f, 0x00FF0000, 1});
    Memo m;
    m.page = 1;
    m.text = u"Remember this";
    m.x = 6;
    m.y = 6;
    m.width = 30;
    m.height = 20;
    m.colour = 0x0080FFFF;
    a.memos.push_back(m);
    Bookmark b;
    b.page = 2;
    b.text = u"Bookmark";
    b.rect = {0, 0, 10, 10};
    b.value = 1;
    b.colour = 0x00FF8000;
    b.position = 1;
    a.bookmarks.push_back(b);
    return a;
}

// An n beyond the end gives back the whole file, so a cut point must lie inside the file for the
// result to be truncated.
Bytes Slice(const Bytes& b, size_t n) {
    return Bytes(b.begin(), b.begin() + std::min(n, b.size()));
}

// The small book written once, with its layout, for the patched variants.
struct Written {
    Bytes bytes;
    // Describes the bytes as the writer left them. Patches overwrite in place and do not update
    // it, so its positions hold as long as no byte is inserted or removed.
    Layout layout;
};
Written Base() {
    Written w;
    w.bytes = WriteKvr(SmallBook(), &w.layout);
    return w;
}

// The change runs after the writer has finished, so a field can be made to disagree with the rest
// of the file. Use it for overwrites that keep the file's length.
Bytes Patched(const std::function<void(Written&)>& change) {
    Written w = Base();
    change(w);
    return w.bytes;
}

// The change is made to the book, so the writer lays the file out around it. This is the route for
// changes that alter an area's size and so move what follows.
Bytes Rewritten(const std::function<void(Book&)>& change) {
    Book b = SmallBook();
    change(b);
    return WriteKvr(b);
}

// Marker-table entry of an area: file offset of its i32 offset field.
size_t TableEntry(const Written& w, uint8_t id) {
    // The table follows the 55-byte header, with 5 bytes per area: the id, then the offset. The
    // final + 1 steps over the id, so the third area (i = 2) gives 55 + 10 + 1 = 66. This relies
    // on the layout listing areas in table order.
    for (size_t i = 0; i < w.layout.areas.size(); ++i)
        if (w.layout.areas[i].id == id) return 55 + 5 * i + 1;
    throw std::logic_error("area missing from the small book");
}

// Names should be unique, because the lookup stops at the first match. The stored makers capture
// nothing, so they stay valid after this function returns; the two helpers capture the vector by
// reference and are used only in here.
std::vector<Variant> MakeVariants() {
    std::vector<Variant> v;
    // Adds a variant marked as broken. It is expected not to open unless the call passes true for
    // opens.
    auto broken = [&](std::string name, std::string what, std::function<Bytes()> make,
                      bool opens = false) {
        v.push_back({std::move(name), std::move(what), true, opens, std::move(make)});
    };
    // Adds a variant marked as not broken. It is expected to open unless the call passes false.
    auto edge = [&](std::string name, std::string what, std::function<Bytes()> make,
                    bool opens = true) {
        v.push_back({std::move(name), std::move(what), false, opens, std::move(make)});
    };

    // Valid positions run from 0 to size - 1, so the file size is the smallest offset that is
    // already outside.
    broken("offset_past_end", "the marker-table offset of area 0xB5 equals the file size", [] {
        return Patched([](Written& w) { PokeLe(w.bytes, TableEntry(w, 0xB5), w.bytes.size(), 4); });
    });
    // The table still points at the right place; only the byte found there differs, so the
    // mismatch shows when the marker is compared with the table's id.
    broken("wrong_marker_byte", "the byte at area 0xAF's offset is 0xB9, not 0xAF",
           [] { return Patched([](Written& w) { w.bytes[w.layout.At(0xAF)] = 0xB9; }); });
    broken("thumbnail_offsets_decreasing", "thumbnail offset 1 lies above thumbnail offset 2", [] {
        return Patched([](Written& w) {
            // The 4-byte offsets begin 5 bytes after the area's marker, so t + 4 is offset 1. It
            // becomes offset 2 plus 4, which breaks the rising order by one small step.
            const size_t t = w.layout.At(0xAA) + 5;
            PokeLe(w.bytes, t + 4, w.layout.thumbnail_offsets[2] + 4, 4);
        });
    });
    // The small book has 3 pages, so S becomes 8 * 2 = 16 instead of 24.
    broken(
        "page_entry_count_mismatch", "area 0xB1 holds S = 8 (P - 1): one page entry too few",
        [] { return Rewritten([](Book& b) { b.page_entry_field = 8 * (b.pages.size() - 1); }); });
    broken("page_entries_missing", "area 0xB1 holds S = 0 in a book with pages",
           [] { return Rewritten([](Book& b) { b.page_entry_field = 0; }); });
    broken("page_entries_decreasing", "page entry 1 lies above page entry 2", [] {
        return Patched([](Written& w) {
            // Entries begin 3 bytes after the marker and take 8 bytes each, so the extra 8 selects
            // entry 1. The offset sits above a low byte, hence the shift: 0x1234 is stored as
            // 0x123400, or bytes 00 34 12 and then zeros.
            const size_t e1 = w.layout.At(0xB1) + 3 + 8;
            PokeLe(w.bytes, e1, (w.layout.page_entries[2] + 1) << 8, 8);
        });
    });
    broken("page_entry_past_end", "the last page entry equals the file size", [] {
        return Patched([](Written& w) {
            const size_t last = w.layout.At(0xB1) + 3 + 8 * (w.layout.page_entries.size() - 1);
            // The size is widened to 64 bits before the shift, which would otherwise lose its top
            // 8 bits where size_t has 32. Entries count from the image base, so this one points at
            // or beyond the end of the file.
            PokeLe(w.bytes, last, static_cast<uint64_t>(w.bytes.size()) << 8, 8);
        });
    });
    broken("cover_size_negative", "cover size 1 is -1", [] {
        return Patched([](Written& w) {
            // Sizes start 5 bytes after the marker, and the next 4 bytes skip size 0. The cast
            // turns -1 into 0xFFFFFFFF, which a signed 32-bit read gives back as -1.
            PokeLe(w.bytes, w.layout.At(0xAB) + 5 + 4, static_cast<uint32_t>(-1), 4);
        });
    });
    broken("texture_size_negative", "texture size 0 is -5", [] {
        return Patched([](Written& w) {
            // As 32 bits, -5 is 0xFFFFFFFB, stored low byte first as FB FF FF FF.
            PokeLe(w.bytes, w.layout.At(0xB0) + 5, static_cast<uint32_t>(-5), 4);
        });
    });
    broken("media_offset_past_end", "the first media item's offset equals the file size", [] {
        return Patched([](Written& w) {
            // The layout list holds where the offset fields are, not the offsets in them. at()
            // throws if the book has no such field, so the small book must keep its media.
            PokeLe(w.bytes, w.layout.media_offset_fields.at(0), w.bytes.size(), 4);
        });
    });
    // The string starts at byte 0, which puts the four version characters at bytes 12 to 15; byte
    // 15 is the last digit.
    broken("version_bad", "the version string reads \"KVR Version 1.02\"",
           [] { return Patched([](Written& w) { w.bytes[15] = '2'; }); });
    broken("version_099", "the version string reads \"KVR Version 0.99\" (the open refuses it)",
           [] {
               return Patched([](Written& w) {
                   const std::string s = "0.99";
                   std::copy(s.begin(), s.end(), w.bytes.begin() + 12);
               });
           });
    // The four digits follow the marker byte, so + 4 reaches the last one. The version string in
    // the header is left alone, and the two then disagree.
    broken("file_version_mismatch", "area 0xA0 says \"1000\" in a version 1.01 file",
           [] { return Patched([](Written& w) { w.bytes[w.layout.At(0xA0) + 4] = '0'; }); });
    // Ends inside the 55-byte header, one byte shorter than the size that still passes the size
    // test.
    broken("size_50_bytes", "the first 50 bytes of a valid file",
           [] { return Slice(Base().bytes, 50); });
    broken("truncated_in_marker_table", "cut in the middle of the marker table", [] {
        Written w = Base();
        // Keeps the header, half of the entries and 2 bytes of the next one: its id and the first
        // byte of its offset. With 20 areas the cut would fall at 55 + 50 + 2 = 107.
        return Slice(w.bytes, 55 + 5 * (w.layout.areas.size() / 2) + 2);
    });
    broken("truncated_in_page_images", "cut inside the second page image", [] {
        Written w = Base();
        // Page entries are relative to the image base, so both are added to reach the second
        // image; 10 more bytes leave its beginning in place.
        return Slice(w.bytes, w.layout.image_base + w.layout.page_entries[1] + 10);
    });
    broken("truncated_in_text_layer", "cut inside the text layer's zlib data", [] {
        Written w = Base();
        return Slice(w.bytes, w.layout.text_position + w.layout.text_compressed_size / 2);
    });
    broken("truncated_last_byte", "the last byte of the annotation block is missing", [] {
        Written w = Base();
        return Slice(w.bytes, w.bytes.size() - 1);
    });
    // The open does not inflate the text layer; only the text extraction fails.
    broken(
        "text_zlib_corrupt",
        "the text layer's deflate data starts with a reserved block type (opens; no text)",
        [] { return Patched([](Written& w) { w.bytes[w.layout.text_position + 2] = 0xFF; }); },
        /*opens=*/true);
    // Only the count changes, from 1 to 1000; the block keeps its length, so a reader that trusts
    // the count runs out of data.
    broken("annotation_counts_too_large", "the scribble count is 1000 in a block of 5 records", [] {
        return Patched([](Written& w) { PokeLe(w.bytes, w.layout.At(0xBA) + 5, 1000, 4); });
    });

    // Goes through the writer because the area gets shorter, which moves the areas behind it.
    edge("reading_time_flag_only",
         "area 0xA4 holds only its 2-byte flag 0: an in-place 12-byte rewrite would overrun it",
         [] { return Rewritten([](Book& b) {
                  b.reading_time = {0, 0, 0, 0, false};
              }); });
    edge("empty_optional_areas",
         "default view, reading time, covers, text, metadata, start pages, contents, media, "
         "links and annotations all empty",
         [] {
             // Starts from a default book instead of the small one, so whatever is not set here
             // stays at its default. The single page keeps the page areas filled.
             Book b;
             b.pages.push_back(MakePage(48, 64, PageKind::kColour, 1));
             return WriteKvr(b);
         });
    edge("empty_marker_table", "the 55-byte header with N = 0", [] {
        Book b;
        b.empty_marker_table = true;
        return WriteKvr(b);
    });
    edge(
        "size_51_bytes",
        "the first 51 bytes of a valid file: passes the size test, then the header runs out",
        [] { return Slice(Base().bytes, 51); }, /*opens=*/false);
    edge("no_pages", "P = 0 and S = 0 (no thumbnail area)", [] { return WriteKvr(Book{}); });
    // The entry is appended after the small book's two, so the empty title is the third one, and
    // its target is an existing anchor.
    edge("contents_title_empty", "a contents entry with l1 = 0", [] {
        return Rewritten([](Book& b) { b.contents.push_back({2, u"", u"page-2"}); });
    });
    edge("annotation_texts_empty", "a memo and a bookmark with text length 0", [] {
        return Rewritten([](Book& b) {
            b.annotations.memos[0].text.clear();
            b.annotations.bookmarks[0].text.clear();
        });
    });
    // Bit 0x80 allows reflow and the low bits hold the view mode: 0x88 is 0x80 + 8, while 0x05 in
    // the next variant has mode 5 and no reflow bit.
    edge("default_view_0x88", "default-view flags 0x88: view mode 8 (read as 1), reflow allowed",
         [] { return Rewritten([](Book& b) { b.default_view.flags = 0x88; }); });
    edge("default_view_0x05", "default-view flags 0x05: view mode 5, reflow not allowed",
         [] { return Rewritten([](Book& b) { b.default_view.flags = 0x05; }); });
    edge("window_state_1", "default-view window state 1: the book asks for the frame to fill its screen",
         [] { return Rewritten([](Book& b) { b.default_view.window_state = 1; }); });
    edge("window_state_2", "default-view window state 2: the book asks for full screen",
         [] { return Rewritten([](Book& b) { b.default_view.window_state = 2; }); });
    edge("right_to_left", "default-view reversal 1, flags 0x81: pages run right to left, two side by side", [] {
        return Rewritten([](Book& b) {
            b.default_view.reversal = 1;
            b.default_view.flags = 0x81;
        });
    });
    // The expected anchor position follows from the page heights: 12 * 1000 / 2400 = 5.
    edge("page_sizes_differ",
         "page 0 is 500x1000 and page 1 600x2400 pixels; a link, a media item and an anchor "
         "on page 1 at y = 12 (in page 0's pixels: link and media y 4, anchor y 5)",
         [] {
             Book b = SmallBook();
             // The third page goes away, so the links, anchors, media, text pages and annotations,
             // some of which refer to it, are replaced or cut down below. Media item 0 survives
             // and is moved to page 1.
             b.pages.resize(2);
             b.pages[0] = MakePage(500, 1000, PageKind::kColour, 1);
             b.pages[1] = MakePage(600, 2400, PageKind::kBilevel, 2);
             b.links = {{u"scaled", u"http://example.invalid/", 60, 12, 120, 48, {1, 2, 3, 4}, 1}};
             b.anchors = {{u"page-2", 60, 12, 1}};
             b.media.resize(1);
             b.media[0].page = 1;
             b.media[0].x = 60;
             b.media[0].y = 12;
             b.media[0].width = 120;
             b.media[0].height = 48;
             if (b.text) b.text->pages.resize(1);
             b.annotations = {};
             return WriteKvr(b);
         });
    edge("dublin_core",
         "the small book whose metadata holds two titles (the second counts), a creator, a "
         "subject and an identifier, with a price element outside the Dublin Core",
         [] {
             return Rewritten([](Book& b) {
                 // Order matters here: a reader that stops at the first title reports "Draft
                 // title" instead of "Shore Birds".
                 b.metadata_xml =
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><package><dc-metadata "
                     "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Draft title</dc:title>"
                     "<dc:creator>Ada Quill</dc:creator><dc:subject>Birds of the coast</dc:subject>"
                     "<dc:identifier>urn:isbn:0-000-00000-0</dc:identifier><dc:title>Shore Birds</dc:title>"
                     "</dc-metadata><x-metadata><price>12</price></x-metadata></package>";
             });
         });
    edge("annotations_zero_length", "area 0xBA with L = 0 and no block", [] {
        return Rewritten([](Book& b) {
            // Clear first, then set the flag: the assignment resets the whole struct, so the other
            // order would lose the flag.
            b.annotations = {};
            b.annotations.zero_length_when_empty = true;
        });
    });
    // The writer derives both the header string and area 0xA0 from this field, so here the two
    // agree.
    edge("version_100", "a version 1.00 file (\"1000\" in area 0xA0)",
         [] { return Rewritten([](Book& b) { b.version = "1.00"; }); });
    edge("unread_areas",
         "also lists the areas no reader looks at (0xA2, 0xA5-0xA8, 0xAD, 0xAE, 0xB2)",
         [] { return Rewritten([](Book& b) { b.unread_areas = true; }); });
    edge("mixed_scripts",
         "the printed sample (6 pages, a figure) opening with a paragraph of Korean before "
         "the Latin text; its text layer holds both; it also has the book-edge textures 3, 7 "
         "and 8 the re-laid pages are drawn with",
         [] {
             Book b = PrintedSampleBook(
                 6, {"종이는 처음에 다른 것이었다. 낡은 옷감을 물에 불려 실이 풀리면 체로 떠서 "
                     "말렸고, 그렇게 한 장씩 책이 되었다."});
             // Uses the numbers 73, 77 and 78, by the same 70 + i rule as the sample book's
             // textures. The texture container must reach index 8.
             for (int i : {3, 7, 8})
                 b.textures[static_cast<size_t>(i)] = MakeDjvuPage(32, 400, PageKind::kColour, static_cast<uint32_t>(70 + i));
             return WriteKvr(b);
         });
    edge("text_regions",
         "four blank white pages of 600 x 800 pixels, each with two lines of text in the text layer "
         "(at y 100 and y 500), no cover pages of its own, titled \"Regions book\"",
         [] {
             Book b;
             b.document_id = "3B8E1D44-72A9-4C05-8F3E-A1D6C2B09E57";
             TextLayer t;
             t.fonts = {u"Sans"};
             for (uint16_t i = 0; i < 4; ++i) {
                 Page p;
                 p.djvu = MakeBlankDjvuPage(600, 800, 100);
                 p.thumbnail = MakeBlankDjvuPage(75, 100, 100);
                 p.width = 600;
                 p.height = 800;
                 b.pages.push_back(std::move(p));
                 TextPage page;
                 // Text pages are numbered from 1, so index 0 becomes page 1.
                 page.page_number = static_cast<uint16_t>(i + 1);
                 page.blocks.push_back(MakeTextBlock(U("First region of the page"), 60, 100, 20, 30, 20));
                 page.blocks.push_back(MakeTextBlock(U("Second region"), 60, 500, 20, 30, 20));
                 t.pages.push_back(page);
             }
             b.cover_flag = false;
             b.text = t;
             b.default_view = {1, 600, 800, 0x81, 1, 0, 0, {0, 0, 0}, {0, 0, 0}, 0, 0, 0};
             b.metadata_xml = MetadataXml("Regions book", "Fixture writer");
             return WriteKvr(b);
         });
    return v;
}

}  // namespace

// Returns a new book on each call, so a variant can change its copy freely. Before removing or
// reordering anything here, check the variants: they rely on three pages, cover 1, texture 0, the
// text layer, the media order and the annotations.
Book SmallBook() {
    Book b;
    b.document_id = "6F1C3A52-0D4B-4E8A-9C61-2B7D5E0F9A13";
    b.pages.push_back(MakePage(48, 64, PageKind::kColour, 1));
    b.pages.push_back(MakePage(48, 64, PageKind::kBilevel, 2));
    b.pages.push_back(MakePage(48, 64, PageKind::kGrey, 3));
    b.cover_flag = true;
    b.covers[0] = MakeDjvuPage(24, 32, PageKind::kColour, 90);
    b.covers[1] = MakeDjvuPage(24, 32, PageKind::kGrey, 91);
    b.textures[0] = MakeDjvuPage(16, 32, PageKind::kColour, 80);
    b.textures[4] = MakeDjvuPage(16, 32, PageKind::kGrey, 84);
    // The three fractions, 0.5, 1.5 and -2, are exact in binary floating point, so they can be
    // compared for equality after a round trip.
    b.default_view = {1, 48, 64, 0x81, 1, 0, 0, {1, 2, 3}, {0.5f, 1.5f, -2.0f}, 90, 7, 0x01020304};
    b.reading_time = {18, 1700000000, 3600, 1, true};
    TextLayer t;
    t.fonts = {u"Serif", u"Sans"};
    t.pages.push_back(PageText(1, "One", 4, 4));
    // Page 2 has no text, so the second text page is number 3: its place in the list does not tell
    // which page it belongs to.
    t.pages.push_back(PageText(3, "Three\nlines", 4, 4));
    b.text = t;
    b.metadata_xml = MetadataXml("Small book", "Fixture writer");
    b.start_pages = {{1, 5}, {3, 7}};
    b.contents = {{1, u"First", u"page-1"}, {1, u"Third", u"page-3"}};
    MediaItem clip;
    clip.name = u"clip.bin";
    clip.x = 2;
    clip.y = 3;
    clip.width = 20;
    clip.height = 10;
    clip.page = 0;
    clip.bytes = Bytes(100, 0x5A);
    MediaItem pack;
    pack.name = u"model.ex";
    pack.page = 2;
    pack.width = 16;
    pack.height = 16;
    pack.bytes = MakeExPackage({{"model.x", Bytes(40, 1)}, {"skin.png", Bytes(12, 2)}});
    // Has a web address for a name and no bytes, so this item embeds nothing, unlike the other
    // two.
    MediaItem outside;
    outside.name = u"http://example.invalid/movie.mpg";
    outside.page = 1;
    // The clip must stay first: variants patch or keep media item 0.
    b.media = {clip, pack, outside};
    b.links = {{u"home", u"http://example.invalid/", 1, 2, 30, 8, {0x10, 0x20, 0x30, 0xFF}, 0},
               {u"to three", u"page-3", 1, 20, 30, 8, {0x40, 0x50, 0x60, 0x80}, 1}};
    // Anchor names count from 1 and page indexes from 0, so "page-3" is index 2. Links and
    // contents entries find their targets by these names.
    b.anchors = {{u"page-1", 0, 0, 0}, {u"page-2", 0, 0, 1}, {u"page-3", 0, 0, 2}};
    b.annotations = SomeAnnotations();
    return b;
}

// Builds a book with count pages of 600 x 800 pixels and throws std::invalid_argument outside 1 to
// 999.
Book SampleBook(int count) {
    // Checked before anything is built: the memo and media item need page 0, and for a count of 0
    // the bookmark's count - 1 would wrap to 65535 in 16 bits.
    if (count < 1 || count > 999) throw std::invalid_argument("page count must be 1 to 999");
    Book b;
    b.document_id = "3E9A7C10-5B2D-4F6E-8A91-C4D2B0E7F365";
    const int w = 600, h = 800;
    TextLayer t;
    t.fonts = {u"Serif"};
    for (int i = 0; i < count; ++i) {
        const uint32_t n = static_cast<uint32_t>(i + 1);
        // Every third page, starting with the second, is bilevel: numbers 2, 5, 8 and so on.
        b.pages.push_back(MakePage(w, h, i % 3 == 1 ? PageKind::kBilevel : PageKind::kColour, n));
        const std::string title = "Page " + std::to_string(n);
        t.pages.push_back(PageText(static_cast<uint16_t>(n),
                                   title + "\nA generated page of the sample book.", 40, 40));
        // The name must match the contents entry's target below: for i = 2 both say "page-3",
        // while the page index stays 2.
        b.anchors.push_back({U("page-" + std::to_string(n)), 0, 0, static_cast<int16_t>(i)});
        b.contents.push_back(
            {static_cast<uint8_t>(i == 0 ? 1 : 2), U(title), U("page-" + std::to_string(n))});
    }
    b.text = t;
    b.cover_flag = true;
    // Covers are numbered 0 and count + 1, just outside the pages' own 1 to count. Cover 1 is left
    // unset.
    b.covers[0] = MakeDjvuPage(300, 400, PageKind::kColour, 0);
    b.covers[2] = MakeDjvuPage(300, 400, PageKind::kColour, static_cast<uint32_t>(count + 1));
    for (int i = 0; i < 3; ++i)
        b.textures[i] = MakeDjvuPage(32, 400, PageKind::kGrey, static_cast<uint32_t>(70 + i));
    b.default_view = {1, w, h, 0x81, 1, 0, 0, {0, 0, 0}, {0, 0, 0}, 0, 0, 0};
    b.metadata_xml = MetadataXml("Quorvane sample book", "Fixture writer");
    b.start_pages = {{1, 1}};
    // A one-page book has no "page-2" anchor, so its link points back to "page-1" and still has a
    // target.
    b.links.push_back({u"Next page",
                       U(count > 1 ? "page-2" : "page-1"),
                       400,
                       700,
                       160,
                       60,
                       {0x20, 0x40, 0xC0, 0xFF},
                       0});
    MediaItem note;
    note.name = u"note.txt";
    note.page = 0;
    note.x = 40;
    note.y = 600;
    note.width = 120;
    note.height = 40;
    const std::string text = "A small embedded text file.\n";
    // Copies the characters without a terminating zero, so the item's size equals the text's
    // length.
    note.bytes.assign(text.begin(), text.end());
    b.media.push_back(note);
    Annotations a;
    Memo m;
    m.page = 0;
    m.text = u"A memo on the first page";
    m.x = 60;
    m.y = 200;
    m.width = 200;
    m.height = 80;
    m.colour = 0x0080FFFF;
    a.memos.push_back(m);
    Bookmark bm;
    // The index counts from 0: in a book of 6 pages the bookmark goes on page 5.
    bm.page = static_cast<uint16_t>(count - 1);
    bm.text = u"Last page";
    bm.rect = {0, 0, 40, 40};
    bm.colour = 0x00FF0000;
    a.bookmarks.push_back(bm);
    a.lines.push_back({0, 40, 760, 560, 760, 1.0f, 0x000000FF, 3});
    a.scribbles.push_back(
        {0, {{100, 100}, {140, 130}, {180, 110}, {220, 150}}, 1.0f, 0x00008000, 4});
    b.annotations = a;
    b.unread_areas = true;
    return b;
}

// The table is built on the first call and then lives until the program ends, so references and
// pointers into it stay valid. The files are not cached: calling a variant's function again writes
// its bytes again.
const std::vector<Variant>& Variants() {
    static const std::vector<Variant> variants = MakeVariants();
    return variants;
}

// Matches the exact name and returns null when there is none, so callers must check. The pointer
// refers into the shared table and must not be deleted.
const Variant* FindVariant(const std::string& name) {
    for (const Variant& v : Variants())
        if (v.name == name) return &v;
    return nullptr;
}

}  // namespace kvrfixture
