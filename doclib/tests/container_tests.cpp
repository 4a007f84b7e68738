// The container parser against books written by the independent fixture writer.
#include <gtest/gtest.h>
#include <zlib.h>

#include "doclib/kvr_parser.h"
#include "testing/kvrfixture/variants.h"
#include "testing/kvrfixture/writer.h"

using namespace doclib;
namespace kf = kvrfixture;

namespace {

// The source lives only for this call, and the tests read lbf after it has gone. What the parser
// gives as a position alone, such as the text layer, must be read again from the caller's bytes.
// The result is false on refusal, with the reason in error.
bool Parse(const std::vector<uint8_t>& bytes, tagLBF& lbf, ParseError& error) {
    MemorySource source(bytes);
    return ParseContainer(source, lbf, error);
}

// A stored text with its terminating zero, as contents and annotation texts are kept.
std::u16string Stored(const std::u16string& text) {
    // An empty text gets no terminator: "ab" is expected as three units, "" as none. Adding the
    // zero without this test would make the checks on empty titles, memos and bookmarks expect a
    // text of length one.
    return text.empty() ? text : text + u'\0';
}

}  // namespace

// Expected values have two sources: the book gives the contents, and the layout gives the
// positions the writer put them at. Counts are checked with ASSERT before a loop indexes by them,
// so a wrong count ends the test instead of reading past a vector.
TEST(Container, EveryAreaRoundTripsFromTheFixtureWriter) {
    const kf::Book book = kf::SmallBook();
    kf::Layout layout;
    const std::vector<uint8_t> bytes = kf::WriteKvr(book, &layout);
    tagLBF lbf;
    ParseError error;
    ASSERT_TRUE(Parse(bytes, lbf, error)) << error.log;

    EXPECT_EQ(lbf.versionString, "KVR Version " + book.version);
    EXPECT_EQ(lbf.documentId, book.document_id);
    // The version is kept in two forms: the full text with its prefix, and a four-digit code.
    // "1.01" becomes "1001" and the fixture's other versions are expected as "1000".
    EXPECT_EQ(lbf.fileVersion, book.version == "1.01" ? "1001" : "1000");
    ASSERT_EQ(lbf.pageCount, book.pages.size());
    EXPECT_EQ(lbf.pageEntryCount, book.pages.size());
    EXPECT_EQ(lbf.imageBase, layout.image_base);
    // The table has one entry more than there are pages. The extra one closes the last page,
    // because a page's length is the next entry's offset minus its own. Three pages therefore need
    // four entries, and the loop below runs up to and including the page count.
    ASSERT_EQ(lbf.pages.size(), book.pages.size() + 1);
    for (size_t k = 0; k <= book.pages.size(); ++k) EXPECT_EQ(lbf.pages[k].offset, layout.page_entries[k]) << k;
    for (size_t k = 0; k < book.pages.size(); ++k) {
        EXPECT_EQ(lbf.pages[k].width, book.pages[k].width);
        EXPECT_EQ(lbf.pages[k].height, book.pages[k].height);
        // The byte range of each page holds exactly that page's DjVu bytes.
        const auto begin = bytes.begin() + static_cast<long>(lbf.imageBase + lbf.pages[k].offset);
        EXPECT_TRUE(std::equal(book.pages[k].djvu.begin(), book.pages[k].djvu.end(), begin)) << k;
        EXPECT_EQ(lbf.pages[k + 1].offset - lbf.pages[k].offset, book.pages[k].djvu.size());
    }
    ASSERT_TRUE(lbf.hasThumbnails);
    EXPECT_EQ(lbf.thumbnailBase, layout.thumbnail_base);
    EXPECT_EQ(lbf.thumbnailOffsets, layout.thumbnail_offsets);

    const kf::DefaultView& dv = book.default_view;
    ASSERT_EQ(lbf.hasDefaultView, dv.present != 0);
    EXPECT_EQ(lbf.defaultView.width, dv.width);
    EXPECT_EQ(lbf.defaultView.height, dv.height);
    // One flags byte carries two settings. The low four bits are the view mode, where 8 is read as
    // 1, and bit 0x80 allows reflow. A byte of 0x88 thus gives mode 1 with reflow, and 0x05 gives
    // mode 5 without it.
    EXPECT_EQ(lbf.defaultView.viewMode, (dv.flags & 0x0F) == 8 ? 1 : (dv.flags & 0x0F));
    EXPECT_EQ(lbf.defaultView.reflowAllowed, (dv.flags & 0x80) ? 1 : 0);
    EXPECT_EQ(lbf.defaultView.zoom, dv.zoom);
    EXPECT_EQ(lbf.defaultView.windowState, dv.window_state);
    EXPECT_EQ(lbf.defaultView.pageReversed, dv.reversal ? 1 : 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lbf.defaultView.authoring[i], dv.authoring[i]);
    EXPECT_EQ(lbf.defaultView.vector.x, dv.vector[0]);
    EXPECT_EQ(lbf.defaultView.vector.z, dv.vector[2]);
    EXPECT_EQ(lbf.defaultView.defaultAngle, dv.angle);
    EXPECT_EQ(lbf.defaultView.authoringByte, dv.authoring_u8);
    EXPECT_EQ(lbf.defaultView.authoringValue, dv.authoring_u32);

    EXPECT_EQ(lbf.timeInfo.present, book.reading_time.present);
    EXPECT_EQ(lbf.timeInfo.firstTime, book.reading_time.first_time);
    EXPECT_EQ(lbf.timeInfo.readingSeconds, book.reading_time.seconds);
    EXPECT_EQ(lbf.timeInfo.lastPage, book.reading_time.last_page);

    EXPECT_EQ(lbf.coverFlag != 0, book.cover_flag);
    // Sizes are compared for all six covers, so a cover without bytes must report size 0 and not
    // keep a leftover value.
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(lbf.covers[i], book.covers[i]) << "cover " << i;
        EXPECT_EQ(lbf.coverSizes[i], static_cast<int32_t>(book.covers[i].size()));
    }
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(lbf.textures[i], book.textures[i]) << "texture " << i;

    ASSERT_TRUE(book.text.has_value());
    ASSERT_EQ(lbf.fontNames.size(), book.text->fonts.size());
    for (size_t i = 0; i < lbf.fontNames.size(); ++i) {
        // Names come back at a fixed 64 units whatever their real length, so the comparison takes
        // just the leading part that the book's name fills.
        ASSERT_EQ(lbf.fontNames[i].size(), 64u);
        EXPECT_EQ(lbf.fontNames[i].substr(0, book.text->fonts[i].size()), book.text->fonts[i]);
    }
    EXPECT_EQ(lbf.textPosition, layout.text_position);
    EXPECT_EQ(static_cast<uint32_t>(lbf.textCompressedSize), layout.text_compressed_size);
    EXPECT_EQ(lbf.textInflatedSize, layout.text_inflated_size);
    // The text layer is not held in lbf, which has its position and two sizes, so it is inflated
    // here from the file's bytes. The buffer takes the reported inflated size: too small a size
    // makes uncompress fail, and too large a one leaves zero bytes at the end that break the
    // comparison.
    std::vector<uint8_t> inflated(lbf.textInflatedSize);
    uLongf length = inflated.size();
    ASSERT_EQ(uncompress(inflated.data(), &length, bytes.data() + lbf.textPosition, lbf.textCompressedSize), Z_OK);
    EXPECT_EQ(inflated, kf::InflatedTextLayer(*book.text));

    ASSERT_TRUE(book.metadata_xml.has_value());
    std::vector<uint8_t> xml(lbf.meta.inflatedSize);
    // uncompress takes the buffer's capacity in length and overwrites it with the bytes written,
    // so it has to be set again before this second call. The metadata, unlike the text layer, is
    // kept in lbf in its compressed form.
    length = xml.size();
    ASSERT_EQ(uncompress(xml.data(), &length, lbf.meta.compressed.data(), lbf.meta.compressed.size()), Z_OK);
    EXPECT_EQ(std::string(xml.begin(), xml.end()), *book.metadata_xml);

    ASSERT_EQ(lbf.startPages.size(), book.start_pages.size());
    // at() throws for a page missing from the parsed map, which fails the test; operator[] on a
    // map would quietly insert a zero.
    for (const auto& [page, logical] : book.start_pages) EXPECT_EQ(lbf.startPages.at(page), logical);

    ASSERT_EQ(lbf.toc.size(), book.contents.size());
    for (size_t i = 0; i < lbf.toc.size(); ++i) {
        EXPECT_EQ(lbf.toc[i].level, book.contents[i].level);
        EXPECT_EQ(lbf.toc[i].title, Stored(book.contents[i].title));
        // A target is expected with its terminator even when it is empty, so it does not go
        // through Stored as the title does.
        EXPECT_EQ(lbf.toc[i].target, book.contents[i].target + u'\0');
    }

    EXPECT_EQ(lbf.mediaBase, layout.media_base);
    ASSERT_EQ(lbf.media.size(), book.media.size());
    for (size_t i = 0; i < lbf.media.size(); ++i) {
        EXPECT_EQ(lbf.media[i].name, book.media[i].name);
        EXPECT_EQ(lbf.media[i].page, book.media[i].page);
        EXPECT_EQ(static_cast<uint32_t>(lbf.media[i].offset), layout.media_offsets[i]);
        EXPECT_EQ(lbf.media[i].size, static_cast<int32_t>(book.media[i].bytes.size()));
        // Parsing lists the media with their place and size but marks none as extracted.
        EXPECT_EQ(lbf.media[i].extracted, 0);
    }
    ASSERT_EQ(lbf.links.size(), book.links.size());
    for (size_t i = 0; i < lbf.links.size(); ++i) {
        EXPECT_EQ(lbf.links[i].name, book.links[i].name);
        EXPECT_EQ(lbf.links[i].target, book.links[i].target);
        for (int c = 0; c < 4; ++c) EXPECT_EQ(lbf.links[i].colour[c], book.links[i].colour_bytes[c]);
    }
    ASSERT_EQ(lbf.anchors.size(), book.anchors.size());
    for (size_t i = 0; i < lbf.anchors.size(); ++i) EXPECT_EQ(lbf.anchors[i].name, book.anchors[i].name);

    const kf::Annotations& a = book.annotations;
    const tagAnnotations& got = lbf.annotations;
    // All five counts are settled before the loops, which run over the book's lists and index the
    // parsed ones.
    ASSERT_EQ(got.scribbles.size(), a.scribbles.size());
    ASSERT_EQ(got.lightPens.size(), a.light_pens.size());
    ASSERT_EQ(got.lines.size(), a.lines.size());
    ASSERT_EQ(got.memos.size(), a.memos.size());
    ASSERT_EQ(got.bookmarks.size(), a.bookmarks.size());
    for (size_t i = 0; i < a.scribbles.size(); ++i) {
        ASSERT_EQ(got.scribbles[i].points.size(), a.scribbles[i].points.size());
        for (size_t p = 0; p < a.scribbles[i].points.size(); ++p) {
            EXPECT_EQ(got.scribbles[i].points[p].x, a.scribbles[i].points[p].x);
            EXPECT_EQ(got.scribbles[i].points[p].y, a.scribbles[i].points[p].y);
        }
        EXPECT_EQ(got.scribbles[i].colour, a.scribbles[i].colour);
        EXPECT_EQ(got.scribbles[i].thickness, a.scribbles[i].thickness);
    }
    for (size_t i = 0; i < a.light_pens.size(); ++i) EXPECT_EQ(got.lightPens[i].thickness, a.light_pens[i].thickness);
    for (size_t i = 0; i < a.lines.size(); ++i) {
        EXPECT_EQ(got.lines[i].x2, a.lines[i].x2);
        EXPECT_EQ(got.lines[i].lineValue, a.lines[i].value);
    }
    for (size_t i = 0; i < a.memos.size(); ++i) {
        EXPECT_EQ(got.memos[i].text, Stored(a.memos[i].text));
        EXPECT_EQ(got.memos[i].width, a.memos[i].width);
        EXPECT_EQ(got.memos[i].fontHeight, a.memos[i].font_height);
        EXPECT_EQ(got.memos[i].colour, a.memos[i].colour);
    }
    for (size_t i = 0; i < a.bookmarks.size(); ++i) {
        EXPECT_EQ(got.bookmarks[i].text, Stored(a.bookmarks[i].text));
        EXPECT_EQ(got.bookmarks[i].value, a.bookmarks[i].value);
        EXPECT_EQ(got.bookmarks[i].position, a.bookmarks[i].position);
        EXPECT_EQ(got.bookmarks[i].rect[2], a.bookmarks[i].rect[2]);
    }
}

TEST(Container, EveryVariantIsAcceptedOrRefusedAsItShouldBe) {
    for (const kf::Variant& v : kf::Variants()) {
        SCOPED_TRACE(v.name);
        const std::vector<uint8_t> bytes = v.make();
        // Both results are made anew for each variant, so a count or message left by the one
        // before cannot satisfy the checks.
        tagLBF lbf;
        ParseError error;
        const bool ok = Parse(bytes, lbf, error);
        if (v.opens) {
            EXPECT_TRUE(ok) << error.log;
        } else {
            // ASSERT leaves the whole test, so a variant wrongly accepted here stops the ones
            // after it from running, whereas a wrongly refused one above is reported and the loop
            // goes on.
            ASSERT_FALSE(ok);
            // rfind with position 0 is a prefix test. Refused variants named "version_..." must
            // report a bad version, except "version_100", which must report a general open
            // failure. The name decides the expected message, so a new refused variant must be
            // named with this in mind.
            const unsigned expected = v.name.rfind("version_", 0) == 0 && v.name != "version_100"
                                          ? IDS_BAD_VERSION
                                          : IDS_OPEN_FAILED;
            EXPECT_EQ(error.stringId, expected) << error.log;
            EXPECT_FALSE(error.log.empty());
            EXPECT_EQ(lbf.pageCount, 0);  // nothing parsed is kept
        }
    }
}

TEST(Container, EdgeReadings) {
    struct Case {
        const char* variant;
        // An ASSERT inside a check returns from that lambda alone: it guards the back() or [0]
        // that follows, and the loop still goes on to the next case.
        std::function<void(const tagLBF&)> check;
    } cases[] = {
        {"default_view_0x88", [](const tagLBF& l) {
             EXPECT_EQ(l.defaultView.viewMode, 1);
             EXPECT_EQ(l.defaultView.reflowAllowed, 1);
         }},
        {"default_view_0x05", [](const tagLBF& l) {
             EXPECT_EQ(l.defaultView.viewMode, 5);
             EXPECT_EQ(l.defaultView.reflowAllowed, 0);
         }},
        {"contents_title_empty", [](const tagLBF& l) {
             ASSERT_FALSE(l.toc.empty());
             EXPECT_TRUE(l.toc.back().title.empty());
             // The level is checked beside the empty title to show that a title of no length does
             // not shift the fields read with it.
             EXPECT_EQ(l.toc.back().level, 2);
         }},
        {"annotation_texts_empty", [](const tagLBF& l) {
             ASSERT_FALSE(l.annotations.memos.empty());
             ASSERT_FALSE(l.annotations.bookmarks.empty());
             EXPECT_TRUE(l.annotations.memos[0].text.empty());
             EXPECT_TRUE(l.annotations.bookmarks[0].text.empty());
         }},
        {"empty_optional_areas", [](const tagLBF& l) {
             EXPECT_FALSE(l.hasDefaultView);
             EXPECT_EQ(l.coverFlag, 0u);
             for (int32_t s : l.coverSizes) EXPECT_EQ(s, 0);
             EXPECT_TRUE(l.toc.empty());
             EXPECT_TRUE(l.media.empty());
             EXPECT_TRUE(l.links.empty());
         }},
        {"empty_marker_table", [](const tagLBF& l) {
             // This variant opens, yet it has no pages and no version code. A page count of 0 is
             // therefore no sign of a refused book; the parser's return value is.
             EXPECT_EQ(l.pageCount, 0);
             EXPECT_TRUE(l.fileVersion.empty());
         }},
        {"annotations_zero_length", [](const tagLBF& l) {
             EXPECT_TRUE(l.annotations.scribbles.empty());
             EXPECT_TRUE(l.annotations.bookmarks.empty());
         }},
        {"page_sizes_differ", [](const tagLBF& l) {
             // Page 1 (600x2400) items at y = 12 seen in page 0's (500x1000) pixels: the
             // float-rounded factor gives 4 for media and links, the double one 5 for anchors.
             ASSERT_FALSE(l.links.empty());
             ASSERT_FALSE(l.media.empty());
             ASSERT_FALSE(l.anchors.empty());
             // 12 * 1000 / 2400 is exactly 5, right on the edge of truncation: a factor rounded
             // slightly down lands just under 5 and drops to 4. Changing the precision of either
             // calculation would move the items by a pixel.
             EXPECT_EQ(l.links.back().y, 4);
             EXPECT_EQ(l.media.back().y, 4);
             EXPECT_EQ(l.anchors.back().y, 5);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        const kf::Variant* v = kf::FindVariant(c.variant);
        // A name that matches no variant gives null, so a renamed or misspelt variant fails here
        // and is not dereferenced.
        ASSERT_NE(v, nullptr);
        tagLBF lbf;
        ParseError error;
        ASSERT_TRUE(Parse(v->make(), lbf, error)) << error.log;
        c.check(lbf);
    }
}

TEST(Container, RecordsThatRunPastTheirBlockAreRefused) {
    // Counts far beyond what the block can hold must be refused before anything is sized.
    const std::vector<uint8_t> bytes = kf::FindVariant("annotation_counts_too_large")->make();
    tagLBF lbf;
    ParseError error;
    EXPECT_FALSE(Parse(bytes, lbf, error));
    EXPECT_EQ(error.stringId, IDS_OPEN_FAILED);

    // The same holds for a block read on its own, cut at every length.
    std::vector<uint8_t> block = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                  // one memo: page, collapsed, text length 4, text, rect...
                                  3, 0, 1, 4, 0, 'a', 0, 'b', 0, 1, 0, 2, 0, 3, 0, 4, 0,
                                  0, 0, 0x80, 0x3F, 12, 0, 0, 0, 0xFF, 0, 0, 0};
    // The block is 49 bytes: 20 of counts, with the 1 for the memo at byte 12, and 29 for the memo
    // itself. The loop includes the full length, so cuts 0 to 48 must fail and 49 must succeed.
    // Source and reader both end at the cut.
    for (size_t cut = 0; cut <= block.size(); ++cut) {
        MemorySource source(block.data(), cut);
        AreaReader reader(source, 0, static_cast<int64_t>(cut));
        tagAnnotations out;
        EXPECT_EQ(ParseAnnotationBlock(reader, out), cut == block.size()) << cut;
        if (cut == block.size()) {
            ASSERT_EQ(out.memos.size(), 1u);
            // The text length of 4 counts bytes, which makes two 16-bit characters. No terminator
            // is stored in this block and the parser adds none, so the result is plain "ab".
            EXPECT_EQ(out.memos[0].text, u"ab");
            EXPECT_EQ(out.memos[0].height, 4);
            // The bytes 0, 0, 0x80, 0x3F read in little-endian order are 0x3F800000, the float
            // 1.0.
            EXPECT_EQ(out.memos[0].ratio, 1.0f);
        }
    }
}

TEST(AreaReader, ReadsLittleEndianAndFailsForGoodPastItsEnd) {
    const std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF};
    MemorySource source(bytes);
    AreaReader r(source, 0, 8);
    // Reads follow on without alignment: two bytes give 0x0201, the next four 0x06050403 and the
    // last two 0x0807. That uses all eight, and reaching the end exactly is not yet a failure.
    EXPECT_EQ(r.U16(), 0x0201);
    EXPECT_EQ(r.U32(), 0x06050403u);
    EXPECT_EQ(r.I16(), 0x0807);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.U8(), 0);  // the ninth byte lies outside the reader's range
    EXPECT_FALSE(r.ok());
    // After a failed read the reader stays failed and keeps giving 0, so a caller may read a run
    // of fields and check ok() once at the end.
    EXPECT_EQ(r.U8(), 0);
    AreaReader odd(source, 0, 8);
    // The length is in bytes, and three cannot be whole 16-bit characters. Eight bytes are
    // available, so the odd length is the sole reason for failure.
    odd.Text(3);
    EXPECT_FALSE(odd.ok());
    AreaReader huge(source, 0, 8);
    std::vector<uint8_t> out;
    // A length of 2^40 must be refused against the reader's range before the output is sized, or a
    // damaged length field could ask for a terabyte of memory.
    EXPECT_FALSE(huge.Bytes(int64_t(1) << 40, out));
    EXPECT_TRUE(out.empty());
}
