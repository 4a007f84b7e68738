/*
 * Turns a Book into the bytes of a KVR container: a header with a marker table, then the areas in
 * the order of that table, each led by its own marker byte. WriteKvr settles the list of ids
 * first, writes the table with blank offsets and patches each offset when its area begins. Nested
 * records are built as separate blocks by the helpers, so that a block's length is known before
 * its bytes go out. The Layout gathers positions on the way and also feeds later areas: B1 needs
 * the page entries left by A9, and B7 the media offsets left by B6, so those pairs must keep their
 * order.
 */
#include "testing/kvrfixture/writer.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace kvrfixture {

namespace {

// Bytes before the first marker-table entry: 12 for "KVR Version ", 4 for the version, 2 zeros, 36
// for the document id and 1 for the number of entries. The offset patching in WriteKvr counts from
// here, so a change to the header must change this too.
constexpr size_t kHeaderSize = 55;
// Width of a font name field in bytes, room for 64 UTF-16 units, of which at most 63 may be used.
constexpr size_t kFontNameBytes = 128;

// compressBound gives the largest size zlib can need, so the buffer is big enough for a single
// call; compress2 then sets size to the bytes really used and the rest is cut off. Empty input
// still gives a short, non-empty zlib stream.
Bytes Deflate(const Bytes& in) {
    uLongf size = compressBound(in.size());
    Bytes out(size);
    if (compress2(out.data(), &size, in.data(), in.size(), Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("zlib compression failed");
    out.resize(size);
    return out;
}

// Called before a size is cast to a narrow field, where a larger value would wrap silently. The
// limit itself is still allowed.
void CheckFits(size_t value, size_t limit, const char* what) {
    if (value > limit) throw std::length_error(std::string(what) + " too large for its field");
}

// Text with a 16-bit byte length. with_terminator adds the zero character;
// an empty text is stored as length 0 unless empty_as_zero is set.
void LengthText(ByteSink& out, std::u16string_view text, bool with_terminator,
                bool empty_as_zero = false) {
    size_t units = text.size();
    // "Ab" with a terminator takes 2 * (2 + 1) = 6 bytes. An empty text takes length 0 and nothing
    // more, or with empty_as_zero length 2 and a single zero character.
    bool terminator = with_terminator && (units > 0 || empty_as_zero);
    size_t bytes = 2 * (units + (terminator ? 1 : 0));
    // Half the range of the 16-bit field, so the length stays positive even when read as signed.
    // That leaves 16383 characters, or 16382 and a terminator.
    CheckFits(bytes, 32767, "text");
    out.U16(static_cast<uint16_t>(bytes));
    out.Utf16(text);
    if (terminator) out.U16(0);
}

// Scribbles and light pens share this record: page, point count, the points as x and y pairs, then
// ratio, colour and thickness. The record has no length of its own, so a reader finds its end only
// through the point count.
void WriteStroke(ByteSink& out, const Stroke& s) {
    out.U16(s.page);
    out.I32(static_cast<int32_t>(s.points.size()));
    for (const Point& p : s.points) {
        out.I16(p.x);
        out.I16(p.y);
    }
    out.F32(s.ratio);
    out.U32(s.colour);
    out.I32(s.thickness);
}

Bytes ContentsBlock(const std::vector<TocEntry>& entries) {
    ByteSink b;
    // The count needs no check here, because WriteKvr refuses a block above 65535 bytes: the
    // smallest entry takes 1 + 2 + 4 = 7 bytes, which allows at most 9361 entries.
    b.I16(static_cast<int16_t>(entries.size()));
    for (const TocEntry& e : entries) {
        b.U8(e.level);
        LengthText(b, e.title, true);
        // Unlike an empty title, an empty target still stores its zero character, so the field is
        // never of length 0.
        LengthText(b, e.target, true, /*empty_as_zero=*/true);
    }
    return std::move(b.bytes());
}

Bytes LinkBlock(const Book& book) {
    ByteSink b;
    // Both counts stand in front of both lists, so a book with anchors but no links still writes a
    // link count of 0. Names and targets carry no terminator here, unlike the texts of the
    // contents block.
    b.I32(static_cast<int32_t>(book.links.size()));
    b.I32(static_cast<int32_t>(book.anchors.size()));
    for (const Link& l : book.links) {
        LengthText(b, l.name, false);
        LengthText(b, l.target, false);
        b.I16(l.x);
        b.I16(l.y);
        b.I16(l.width);
        b.I16(l.height);
        for (uint8_t c : l.colour_bytes) b.U8(c);
        b.I16(l.page);
    }
    for (const Anchor& a : book.anchors) {
        LengthText(b, a.name, false);
        b.I16(a.x);
        b.I16(a.y);
        b.I16(a.page);
    }
    return std::move(b.bytes());
}

Bytes AnnotationBlock(const Annotations& a) {
    ByteSink b;
    // The five counts come first and the lists follow in the same order; a reader can only walk
    // the records in sequence, as strokes and texts vary in length. With no annotations at all the
    // block is just these 20 zero bytes.
    b.I32(static_cast<int32_t>(a.scribbles.size()));
    b.I32(static_cast<int32_t>(a.light_pens.size()));
    b.I32(static_cast<int32_t>(a.lines.size()));
    b.I32(static_cast<int32_t>(a.memos.size()));
    b.I32(static_cast<int32_t>(a.bookmarks.size()));
    for (const Stroke& s : a.scribbles) WriteStroke(b, s);
    for (const Stroke& s : a.light_pens) WriteStroke(b, s);
    for (const Line& l : a.lines) {
        b.U16(l.page);
        b.I16(l.x1);
        b.I16(l.y1);
        b.I16(l.x2);
        b.I16(l.y2);
        b.F32(l.ratio);
        b.U32(l.colour);
        b.I32(l.value);
    }
    for (const Memo& m : a.memos) {
        b.U16(m.page);
        b.U8(m.collapsed);
        LengthText(b, m.text, true);
        b.I16(m.x);
        b.I16(m.y);
        b.I16(m.width);
        b.I16(m.height);
        b.F32(m.ratio);
        b.I32(m.font_height);
        b.U32(m.colour);
    }
    for (const Bookmark& m : a.bookmarks) {
        b.U16(m.page);
        LengthText(b, m.text, true);
        for (int16_t v : m.rect) b.I16(v);
        b.F32(m.ratio);
        b.I32(m.value);
        b.U32(m.colour);
        b.U8(m.position);
    }
    return std::move(b.bytes());
}

// Maps the version in the header to the form area A0 holds, and doubles as the check on the
// version: any other text throws. Both accepted versions have four characters, which the fixed
// header size relies on.
std::string FileVersionText(const std::string& version) {
    if (version == "1.00") return "1000";
    if (version == "1.01") return "1001";
    throw std::invalid_argument("book version must be 1.00 or 1.01");
}

}  // namespace

// A plain search is enough for so short a table. An area left out of the table, such as the
// thumbnails of a book without pages, gives nullopt.
std::optional<uint32_t> Layout::Offset(uint8_t id) const {
    for (const AreaPlace& a : areas)
        if (a.id == id) return a.offset;
    return std::nullopt;
}

uint32_t Layout::At(uint8_t id) const {
    auto o = Offset(id);
    if (!o) throw std::out_of_range("area not in the marker table");
    return *o;
}

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        uint32_t c = static_cast<uint8_t>(s[i]);
        // The lead byte tells how many bytes follow, and 0x3F >> extra strips its length bits,
        // leaving 5, 4 or 3 bits of the character for one, two or three more bytes. A sequence cut
        // short by the end of the text throws before anything past the end is read.
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        if (extra) c &= (0x3F >> extra);
        if (extra && i + extra >= s.size()) throw std::invalid_argument("bad UTF-8");
        for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
        i += 1 + extra;
        if (c >= 0x10000) {
            // Characters above 0xFFFF become a surrogate pair. For 0x1F600 the rest is 0xF600; its
            // upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// Title and creator go into the markup unchanged, so a caller passes UTF-8 text in which
// characters such as & and < are already escaped.
std::string MetadataXml(const std::string& title, const std::string& creator) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<dc-metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>" +
           title + "</dc:title><dc:creator>" + creator + "</dc:creator></dc-metadata>";
}

// Pages, blocks and objects nest by counts alone, without byte lengths. An object takes 17 bytes,
// so a page of one block with one object comes to 4 + 2 + 17 = 23. The layer's filler is not
// included; WriteKvr adds it before compressing.
Bytes InflatedTextLayer(const TextLayer& text) {
    ByteSink b;
    for (const TextPage& p : text.pages) {
        b.U16(p.page_number);
        b.U16(static_cast<uint16_t>(p.blocks.size()));
        for (const TextBlock& blk : p.blocks) {
            b.U16(static_cast<uint16_t>(blk.objects.size()));
            for (const TextObject& o : blk.objects) {
                b.U8(o.flags);
                b.U16(static_cast<uint16_t>(o.code));
                b.I16(o.x);
                b.I16(o.y);
                b.I16(o.width);
                b.I16(o.height);
                b.U8(o.unused);
                b.U8(o.font_size);
                b.U16(o.font_face);
                b.U8(o.style);
                b.U8(o.colour);
            }
        }
    }
    return std::move(b.bytes());
}

TextBlock MakeTextBlock(std::u16string_view text, int16_t x, int16_t y, int16_t cw, int16_t ch,
                        uint8_t font_size) {
    TextBlock block;
    int16_t cx = x, cy = y;
    for (char16_t c : text) {
        TextObject o;
        o.flags = 1;
        o.code = c;
        o.x = cx;
        o.y = cy;
        o.width = cw;
        o.height = ch;
        o.font_size = font_size;
        block.objects.push_back(o);
        if (c == u'\n') {
            cx = x;
            // The next line starts one and a half character heights lower, back at the left edge:
            // with ch = 20, y grows by 20 + 10 = 30. The line-break object itself was already
            // placed at the end of the old line.
            cy = static_cast<int16_t>(cy + ch + ch / 2);
        } else {
            cx = static_cast<int16_t>(cx + cw);
        }
    }
    return block;
}

// Any broken limit throws, and layout_out is only assigned at the very end, so a failed call
// leaves the caller's report as it was.
Bytes WriteKvr(const Book& book, Layout* layout_out) {
    Layout layout;
    const size_t P = book.pages.size();
    // The limit comes from the 16-bit length of B1, which is 8 bytes per page: 8 * 8191 = 65528
    // still fits, while 8192 pages would wrap to 0. The page sizes in AF need only 4 bytes per
    // page and fit as well.
    CheckFits(P, 8191, "page count");
    if (book.document_id.size() != 36)
        throw std::invalid_argument("document id must be 36 characters");

    // The order of the calls below is the order of the table and of the areas in the file. With
    // empty_marker_table the list stays empty and the file ends after the 55 header bytes. The
    // full list has 26 ids, which makes a header of 55 + 5 * 26 = 185 bytes.
    std::vector<uint8_t> ids;
    if (!book.empty_marker_table) {
        auto add = [&](uint8_t id, bool when = true) {
            if (when) ids.push_back(id);
        };
        add(0xA0);
        add(0xA1);
        add(0xA2, book.unread_areas);
        add(0xA3);
        add(0xA4);
        for (uint8_t id : {0xA5, 0xA6, 0xA7, 0xA8}) add(id, book.unread_areas);
        add(0xA9);
        add(0xAA, P > 0);  // a thumbnail table without pages has no thumbnail 0 to read
        add(0xAB);
        add(0xAC);
        add(0xAD, book.unread_areas);
        add(0xAE, book.unread_areas);
        for (uint8_t id : {0xAF, 0xB0, 0xB1}) add(id);
        add(0xB2, book.unread_areas);
        for (uint8_t id : {0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xBA}) add(id);
    }

    ByteSink out;
    out.Ascii("KVR Version " + book.version);
    FileVersionText(book.version);  // validates
    out.Zeros(2);
    out.Ascii(book.document_id);
    out.U8(static_cast<uint8_t>(ids.size()));
    for (uint8_t id : ids) {
        out.U8(id);
        out.I32(-1);  // patched when the area is written
    }
    layout.header_size = static_cast<uint32_t>(out.size());

    for (size_t i = 0; i < ids.size(); ++i) {
        const uint8_t id = ids[i];
        // Taken before the marker byte is written, so table offsets point at the marker and not at
        // the content. Entry i has its id at 55 + 5 * i and its offset one byte later: the third
        // entry is patched at 66.
        const uint32_t A = static_cast<uint32_t>(out.size());
        out.PatchU32(kHeaderSize + 5 * i + 1, A);
        layout.areas.push_back({id, A, 0});
        out.U8(id);
        switch (id) {
            case 0xA0:
                out.Ascii(FileVersionText(book.version));
                break;
            case 0xA1:
                out.U16(static_cast<uint16_t>(P));
                break;
            case 0xA2:
                out.U8(0);
                break;
            case 0xA3: {
                const DefaultView& v = book.default_view;
                out.U16(v.present);
                if (v.present) {
                    out.U16(v.width);
                    out.U16(v.height);
                    out.U8(v.flags);
                    out.U8(v.zoom);
                    out.U8(v.window_state);
                    out.U8(v.reversal);
                    for (int16_t a : v.authoring) out.I16(a);
                    for (float f : v.vector) out.F32(f);
                    out.I16(v.angle);
                    out.U8(v.authoring_u8);
                    out.U32(v.authoring_u32);
                }
                break;
            }
            case 0xA4: {
                const ReadingTime& t = book.reading_time;
                out.U16(t.present);
                // reserve_body keeps the 10 bytes of the record in place even when the record is
                // marked as absent.
                if (t.present || t.reserve_body) {
                    out.I32(t.first_time);
                    out.I32(t.seconds);
                    out.I16(t.last_page);
                }
                break;
            }
            case 0xA5:
                out.Zeros(4);
                break;
            case 0xA6:
                out.Zeros(8);
                break;
            case 0xA7:
                out.F32(1.0f);
                break;
            case 0xA8:
                out.Zeros(2);
                break;
            case 0xA9: {
                uint64_t total = 0;
                for (const Page& p : book.pages) total += p.djvu.size();
                out.I32(static_cast<int32_t>(P));
                out.I32(static_cast<int32_t>(total));
                // Page offsets count from here, after the two size fields, so the first page is at
                // 0.
                layout.image_base = static_cast<uint32_t>(out.size());
                uint64_t at = 0;
                for (const Page& p : book.pages) {
                    layout.page_entries.push_back(at);
                    out.Append(p.djvu);
                    at += p.djvu.size();
                }
                // One entry more than there are pages, marking the end of the last one. Pages of
                // 100 and 250 bytes give 0, 100, 350, and a page's size is the difference of two
                // neighbours.
                layout.page_entries.push_back(at);
                break;
            }
            case 0xAA: {
                uint32_t total = 0;
                for (const Page& p : book.pages) total += static_cast<uint32_t>(p.thumbnail.size());
                // The length covers the offset table and the images but not itself. Two pages with
                // thumbnails of 10 and 0 bytes give 4 * 3 + 10 = 22 and the offsets 0, 10, 10;
                // equal neighbours mean a page without a thumbnail.
                out.U32(static_cast<uint32_t>(4 * (P + 1) + total));
                uint32_t at = 0;
                for (const Page& p : book.pages) {
                    layout.thumbnail_offsets.push_back(at);
                    out.U32(at);
                    at += static_cast<uint32_t>(p.thumbnail.size());
                }
                layout.thumbnail_offsets.push_back(at);
                out.U32(at);
                layout.thumbnail_base = static_cast<uint32_t>(out.size());
                for (const Page& p : book.pages) out.Append(p.thumbnail);
                break;
            }
            case 0xAB:
                out.U32(book.cover_flag ? 1 : 0);
                if (book.cover_flag) {
                    // All sizes come before the first image, so a reader can find any cover
                    // without stepping through the others.
                    for (const Bytes& c : book.covers) out.I32(static_cast<int32_t>(c.size()));
                    for (const Bytes& c : book.covers) out.Append(c);
                }
                break;
            case 0xAC:
                if (!book.text) {
                    out.I32(0);
                    out.U32(0);
                    out.U16(0);
                } else {
                    const TextLayer& t = *book.text;
                    Bytes inflated = InflatedTextLayer(t);
                    // The filler is zeros after the last page record, and it counts in the
                    // inflated size written below.
                    inflated.resize(inflated.size() + t.filler, 0);
                    Bytes z = Deflate(inflated);
                    // The 6 stands for the inflated size and the font count, which follow the
                    // length field and belong to its count. Two fonts and 500 compressed bytes
                    // make 6 + 256 + 500 = 762.
                    const size_t block = 6 + kFontNameBytes * t.fonts.size() + z.size();
                    out.I32(static_cast<int32_t>(block));
                    out.U32(static_cast<uint32_t>(inflated.size()));
                    out.U16(static_cast<uint16_t>(t.fonts.size()));
                    for (const std::u16string& f : t.fonts) {
                        // One character is held back so that the zero padding always ends the
                        // name, even at its longest.
                        CheckFits(f.size(), kFontNameBytes / 2 - 1, "font name");
                        out.Utf16(f);
                        out.Zeros(kFontNameBytes - 2 * f.size());
                    }
                    layout.text_position = static_cast<uint32_t>(out.size());
                    layout.text_compressed_size = static_cast<uint32_t>(z.size());
                    layout.text_inflated_size = static_cast<uint32_t>(inflated.size());
                    out.Append(z);
                }
                break;
            case 0xAD:
                out.Ascii("slices=74,89,99");
                break;
            case 0xAE:
                out.Ascii("slices=74,89,99");
                break;
            case 0xAF:
                out.U16(static_cast<uint16_t>(4 * P));
                for (const Page& p : book.pages) {
                    out.U16(p.width);
                    out.U16(p.height);
                }
                break;
            case 0xB0: {
                uint32_t total = 0;
                for (const Bytes& t : book.textures) total += static_cast<uint32_t>(t.size());
                // The 36 is the room for nine 4-byte sizes, so the total is right only while the
                // book holds nine textures, with empty ones counted.
                out.U32(36 + total);
                for (const Bytes& t : book.textures) out.I32(static_cast<int32_t>(t.size()));
                for (const Bytes& t : book.textures) out.Append(t);
                break;
            }
            case 0xB1: {
                // The field counts 8 bytes per page although one more entry follows, the end
                // offset: 3 pages give 24 and 4 entries. A book can set the field itself; with 40
                // for 3 pages, 6 entries are written and the last two repeat the end offset. A
                // field of 0 writes no entries.
                const uint16_t S = book.page_entry_field.value_or(static_cast<uint16_t>(8 * P));
                out.U16(S);
                if (S) {
                    const size_t n = S / 8 + 1;
                    for (size_t k = 0; k < n; ++k) {
                        uint64_t e =
                            layout.page_entries[std::min(k, layout.page_entries.size() - 1)];
                        // The offset sits in the upper 56 bits and the low byte stays zero, so
                        // offset 100 is stored as 25600.
                        out.U64(e << 8);
                    }
                }
                break;
            }
            case 0xB2:
                // This area is its marker byte alone.
                break;
            case 0xB3:
                // Absent metadata is 8 zero bytes. Metadata that is present but empty differs: its
                // compressed length is not 0, though its inflated size is.
                if (!book.metadata_xml) {
                    out.I32(0);
                    out.U32(0);
                } else {
                    Bytes xml(book.metadata_xml->begin(), book.metadata_xml->end());
                    Bytes z = Deflate(xml);
                    out.I32(static_cast<int32_t>(z.size()));
                    out.U32(static_cast<uint32_t>(xml.size()));
                    out.Append(z);
                }
                break;
            case 0xB4:
                CheckFits(4 * book.start_pages.size(), 65535, "start-page map");
                // The length counts the pairs but not the count that follows it: two pairs store
                // 8, and 10 bytes come after.
                out.U16(static_cast<uint16_t>(4 * book.start_pages.size()));
                if (!book.start_pages.empty()) {
                    out.U16(static_cast<uint16_t>(book.start_pages.size()));
                    for (auto [page, logical] : book.start_pages) {
                        out.U16(page);
                        out.U16(logical);
                    }
                }
                break;
            case 0xB5: {
                // Without entries the area holds length 0 and no block, not a block with a count
                // of 0.
                Bytes block = book.contents.empty() ? Bytes{} : ContentsBlock(book.contents);
                CheckFits(block.size(), 65535, "contents block");
                out.U16(static_cast<uint16_t>(block.size()));
                out.Append(block);
                break;
            }
            case 0xB6: {
                uint32_t total = 0, embedded = 0;
                for (const MediaItem& m : book.media) {
                    total += static_cast<uint32_t>(m.bytes.size());
                    if (!m.bytes.empty()) ++embedded;
                }
                out.U32(total);
                out.U32(embedded);
                layout.media_base = static_cast<uint32_t>(out.size());
                uint32_t at = 0;
                for (const MediaItem& m : book.media) {
                    // An item without bytes of its own gets offset 0, the same as the first
                    // embedded one, so only its size of 0 tells them apart. Sizes 40, 0 and 15
                    // give offsets 0, 0, 40, a total of 55 and 2 embedded items.
                    layout.media_offsets.push_back(m.bytes.empty() ? 0 : at);
                    out.Append(m.bytes);
                    at += static_cast<uint32_t>(m.bytes.size());
                }
                break;
            }
            case 0xB7: {
                if (book.media.empty()) {
                    out.U16(0);
                    break;
                }
                if (layout.media_offsets.size() != book.media.size())
                    throw std::logic_error("media list written before the media bytes");
                // The records vary with their names, so the length is written as 0 and patched
                // once they are all out. It does not count its own two bytes.
                const size_t length_at = out.size();
                out.U16(0);
                const size_t start = out.size();
                out.I32(static_cast<int32_t>(book.media.size()));
                for (size_t i = 0; i < book.media.size(); ++i) {
                    const MediaItem& m = book.media[i];
                    LengthText(out, m.name, false);
                    out.I16(m.x);
                    out.I16(m.y);
                    out.I16(m.width);
                    out.I16(m.height);
                    out.I16(m.page);
                    // Noted just before the write, so it is the file position of the offset
                    // field's first byte.
                    layout.media_offset_fields.push_back(static_cast<uint32_t>(out.size()));
                    out.I32(static_cast<int32_t>(layout.media_offsets[i]));
                    out.I32(static_cast<int32_t>(m.bytes.size()));
                }
                CheckFits(out.size() - start, 65535, "media list");
                out.PatchU16(length_at, static_cast<uint16_t>(out.size() - start));
                break;
            }
            case 0xB8: {
                Bytes block =
                    book.links.empty() && book.anchors.empty() ? Bytes{} : LinkBlock(book);
                out.U32(static_cast<uint32_t>(block.size()));
                out.Append(block);
                break;
            }
            case 0xBA: {
                const Annotations& a = book.annotations;
                const bool none = a.scribbles.empty() && a.light_pens.empty() && a.lines.empty() &&
                                  a.memos.empty() && a.bookmarks.empty();
                // An empty set has two valid forms: length 0, or a block of five zero counts.
                // zero_length_when_empty picks between them and has no effect once there is an
                // annotation.
                Bytes block = none && a.zero_length_when_empty ? Bytes{} : AnnotationBlock(a);
                out.U32(static_cast<uint32_t>(block.size()));
                out.Append(block);
                break;
            }
            default:
                // Reached when an id is added to the list above without a case of its own here.
                throw std::logic_error("unknown area");
        }
    }

    layout.file_size = static_cast<uint32_t>(out.size());
    // An area's size is known only from where the next one starts, so sizes are filled in last;
    // the final area runs to the end of the file.
    for (size_t i = 0; i < layout.areas.size(); ++i) {
        uint32_t end = i + 1 < layout.areas.size() ? layout.areas[i + 1].offset : layout.file_size;
        layout.areas[i].size = end - layout.areas[i].offset;
    }
    if (layout_out) *layout_out = std::move(layout);
    return std::move(out.bytes());
}

}  // namespace kvrfixture
