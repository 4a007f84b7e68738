// The package's ebk text over a book in memory: the book information from its metadata, the
// pages' characters, line feeds and figures, media elements and their sizes, escaping, and the
// bytes written in the legacy code page. Every text built must parse as XML.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "reader/document/fake/fake_document.h"
#include "reader/export/ebk_writer.h"
#include "testing/kvrfixture/child_process.h"

namespace {

// The tests use flag 1 for a character and 2 for a figure.
tagTEXT_OBJDATA Char(char16_t c, uint8_t flags = 1) {
    tagTEXT_OBJDATA o;
    o.flags = flags;
    o.code = c;
    return o;
}

// A page of one block holding `objects`.
tagTEXT_PAGEOBJECT PageOf(const std::vector<tagTEXT_OBJDATA>& objects) {
    tagTEXT_PAGEOBJECT page;
    tagTEXT_BLOCK block;
    block.objects = objects;
    // The counts are separate fields beside the vectors and are set to match them.
    block.objectCount = static_cast<int32_t>(objects.size());
    page.blocks.push_back(block);
    page.blockCount = 1;
    return page;
}

std::vector<tagTEXT_OBJDATA> Chars(const std::u16string& text) {
    std::vector<tagTEXT_OBJDATA> out;
    // A line feed gets flag 4 on top of the character flag, which makes 5.
    for (char16_t c : text) out.push_back(Char(c, c == u'\n' ? 5 : 1));
    return out;
}

// A fake book whose metadata a test sets through `xml`. Left empty, it returns length 0, which
// stands for a book without metadata.
class MetaBook : public FakeDocument {
public:
    explicit MetaBook(int pages) : FakeDocument(pages) {}
    std::string xml;
    int GetXmlMetaData(std::u16string& out) const override {
        out = platform::Utf8ToUtf16(xml);
        return static_cast<int>(out.size());
    }
};

// The text between the chapter tags, for tests that do not care about the frame. "(none)" tells a
// missing chapter from an empty one.
std::string Contents(const std::string& text) {
    const std::string open = "<contents>\n<chapter>\n";
    const size_t from = text.find(open);
    const size_t to = text.find("</chapter>");
    if (from == std::string::npos || to == std::string::npos) return "(none)";
    return text.substr(from + open.size(), to - from - open.size());
}

bool Parses(const std::string& text) {
    pugi::xml_document doc;
    return static_cast<bool>(doc.load_string(text.c_str()));
}

// Runs the writer in the order it is used: settings first, then the pages, Finish, BuildBook and
// only then Text. The checks are EXPECT because gtest's ASSERT macros cannot be used in a function
// that returns a value.
std::string Build(MetaBook& book, const std::vector<int>& pages, int largestSide = 0,
                  const std::vector<tagMediaObject*>* media = nullptr, bool cover = false) {
    CEbkWriter writer;
    writer.SetDocument(&book);
    writer.SetCover(cover);
    writer.SetLargestSide(largestSide);
    writer.SetMediaList(media);
    for (int p : pages) writer.AddPage(p);
    writer.Finish();
    EXPECT_TRUE(writer.BuildBook());
    EXPECT_TRUE(Parses(writer.Text())) << writer.Text();
    return writer.Text();
}

}  // namespace

TEST(EbkWriter, ABookWithoutMetadataHasOnlyItsContents) {
    MetaBook book(2);
    book.SetTextLayer({PageOf(Chars(u"Hi")), PageOf(Chars(u"a<b&c\"d"))}, {});
    // The end of a page does not end a paragraph: "Hi" and the text of page 2 share one <p>. The
    // markup characters of page 2 come out as entities.
    EXPECT_EQ(Build(book, {1, 2}),
              "<?xml version=\"1.0\"?>\n<book>\n<extended_version/>\n<contents>\n<chapter>\n"
              "<p>Hia&lt;b&amp;c&quot;d</p>\n</chapter>\n</contents>\n</book>\n");
    // Without a text layer not even the contents.
    MetaBook bare(1);
    EXPECT_EQ(Build(bare, {1}), "<?xml version=\"1.0\"?>\n<book>\n<extended_version/>\n</book>\n");
}

TEST(EbkWriter, BookInformationFromTheMetadataWithTheTitleFallingBackToTheBooksName) {
    struct Case {
        const char* meta;
        const char* docTitle;
        bool cover;
        const char* want;
    };
    // In turn: all fields with a cover, the tag "DC:Title" being accepted in capitals; no title,
    // so the last part of the book's address, "Sea", is used; two titles, of which the later wins;
    // and metadata that does not parse, which leaves out the whole bookinfo.
    const Case cases[] = {
        {"<m><DC:Title>Atlas</DC:Title><dc:creator>Ann</dc:creator><dc:date>2001</dc:date><dc:publisher>P &amp; Q</dc:publisher></m>",
         "ignored", true,
         "<bookinfo>\n<cover>\n<coverimg src=\"cover.jpg\"/>\n<nextpage/>\n<p></p>\n<p></p>\n"
         "<title><p align=\"center\"><font size=\"15\"><b>Atlas</b></font></p></title>\n"
         "<authgrp>\n<author role=\"지음\"><p align=\"center\"><font size=\"15\"><b>Ann</b></font></p></author>\n</authgrp>\n"
         "</cover>\n<nextpage/>\n<front>\n<pubfront>\n<edition>\n<publishing><p><font size=\"13\">2001</font></p></publishing>\n"
         "</edition>\n<p></p>\n<pubname><p><font size=\"13\">P &amp; Q</font></p></pubname>\n</pubfront>\n</front>\n"
         "</bookinfo>\n<nextpage/>\n"},
        {"<m><dc:creator>Ann</dc:creator></m>", "HTTP://example.com/books/Sea", false,
         "<bookinfo>\n<cover>\n<title><p align=\"center\"><font size=\"15\"><b>Sea</b></font></p></title>\n"
         "<authgrp>\n<author role=\"지음\"><p align=\"center\"><font size=\"15\"><b>Ann</b></font></p></author>\n</authgrp>\n"
         "</cover>\n<nextpage/>\n<front>\n</front>\n</bookinfo>\n<nextpage/>\n"},
        {"<m><dc:title>One</dc:title><dc:title>Two</dc:title></m>", "x", false,
         "<bookinfo>\n<cover>\n<title><p align=\"center\"><font size=\"15\"><b>Two</b></font></p></title>\n"
         "</cover>\n<nextpage/>\n<front>\n</front>\n</bookinfo>\n<nextpage/>\n"},
        {"<m><dc:title>broken", "x", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meta);
        MetaBook book(1);
        book.xml = c.meta;
        book.SetTitle(c.docTitle);
        const std::string text = Build(book, {1}, 0, nullptr, c.cover);
        // These books have no text layer, so no contents element follows the book information.
        EXPECT_EQ(text, "<?xml version=\"1.0\"?>\n<book>\n<extended_version/>\n" + std::string(c.want) + "</book>\n");
    }
}

TEST(EbkWriter, FiguresLineFeedsAndExcludedObjects) {
    MetaBook book(2);
    // The carriage return leaves no trace in the expected text, and the line feed ends the first
    // paragraph. "B" opens the second, which runs on into page 2.
    std::vector<tagTEXT_OBJDATA> first{Char(0, 2), Char(u'A'), Char(u'\r'), Char(u'\n', 5), Char(u'B')};
    first.push_back(Char(u'x', 1 | 0x10));  // kept out
    first.push_back(Char(0, 4));            // neither character nor figure
    book.SetTextLayer({PageOf(first), PageOf({Char(0, 2), Char(u'C')})}, {});
    CEbkWriter writer;
    writer.SetDocument(&book);
    EXPECT_TRUE(writer.AddPage(1));
    EXPECT_TRUE(writer.AddPage(2));
    // The book has two pages, so page 3 is refused.
    EXPECT_FALSE(writer.AddPage(3));
    writer.Finish();
    ASSERT_TRUE(writer.BuildBook());
    // Figure numbers run on across pages: 0000 is on page 1 and 0001 on page 2. FigurePages gives
    // the page of each figure in the same order.
    EXPECT_EQ(Contents(writer.Text()), "<p><img src=\"0000.jpg\"/>A</p>\n<p>B<img src=\"0001.jpg\"/>C</p>\n");
    EXPECT_EQ(writer.Figures().size(), 2u);
    EXPECT_EQ(writer.FigurePages(), (std::vector<int>{1, 2}));

    // A book that starts with a line feed still opens its paragraph first.
    MetaBook lf(1);
    lf.SetTextLayer({PageOf(Chars(u"\nX"))}, {});
    // The line feed closes a paragraph that holds nothing yet, hence the empty <p></p> before "X".
    EXPECT_EQ(Contents(Build(lf, {1})), "<p></p>\n<p>X</p>\n");
}

TEST(EbkWriter, MediaElementsByKindScaledByTheLargestSide) {
    MetaBook book(2);
    book.SetTextLayer({PageOf(Chars(u"T")), PageOf({})}, {});
    tagMediaObject movie, sound, flash, web, quoted;
    // Media pages count from 0, while AddPage counts from 1, so these items belong to the page
    // built below.
    movie.page = 0;
    movie.right = 800;
    movie.bottom = 600;
    movie.name = "/media/Clips/Film.MPG";
    sound = movie;
    sound.name = "/media/Song.WAV";
    flash = movie;
    flash.right = 300;
    flash.bottom = 900;
    flash.name = "anim.swf";
    web = movie;
    web.name = "http://Example.com/Film.mpg";
    quoted = movie;
    quoted.name = "/m/a\"b.mpg";
    std::vector<tagMediaObject*> media{&movie, &sound, &flash, &web, &quoted};
    // The limit of 400 turns 800 x 600 into 400 x 300 and 300 x 900 into 133 x 400, as 300 x 400 /
    // 900 is 133.3, truncated. Local names lose their folder and capitals, while the web address
    // keeps both. The sound becomes a link without a size, and all media come before the page's
    // text.
    EXPECT_EQ(Contents(Build(book, {1}, 400, &media)),
              "<p/><movie src=\"film.mpg\" width=\"400\" height=\"300\"></movie>"
              "<p/><a href=\"song.wav\">mp3</a>"
              "<p/><flash src=\"anim.swf\" width=\"133\" height=\"400\"></flash>"
              "<p/><movie src=\"http://Example.com/Film.mpg\" width=\"400\" height=\"300\"></movie>"
              "<p/><movie src=\"a&quot;b.mpg\" width=\"400\" height=\"300\"></movie>"
              "<p>T</p>\n");
    std::vector<tagMediaObject*> one{&movie};
    // A largest side of 0 sets no limit, so the full 800 x 600 is written.
    EXPECT_EQ(Contents(Build(book, {1}, 0, &one)), "<p/><movie src=\"film.mpg\" width=\"800\" height=\"600\"></movie><p>T</p>\n");
}

// An address as long as a media name may be (and an urn item's answer may be longer) stays
// whole in every kind of element, special characters included.
TEST(EbkWriter, LongMediaAddressesStayWhole) {
    MetaBook book(1);
    book.SetTextLayer({PageOf(Chars(u"T"))}, {});
    struct Case {
        const char* ending;
        const char* element;
    };
    // Each ending leads to another element, so all three ways of writing an address are tried.
    const Case cases[] = {{".mpg", "movie"}, {".swf", "flash"}, {".mp3", "a"}};
    for (size_t length : {2040u, 4096u, 16383u, 100000u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(length) + c.ending);
            tagMediaObject item;
            item.right = 320;
            item.bottom = 240;
            std::string name = "http://example.com/clip?a=1&b=\"2\"&c=";
            // Pads the name to exactly `length` characters; the 4 leaves room for the ending,
            // which is four characters in each case.
            name += std::string(length - name.size() - 4, 'x');
            name += c.ending;
            item.name = name;
            std::vector<tagMediaObject*> media{&item};
            const std::string text = Build(book, {1}, 0, &media);
            // Reading the attribute back through the parser undoes the escaping, so the comparison
            // with `name` fails on a cut address as well as on a wrongly escaped "&" or quote.
            pugi::xml_document doc;
            ASSERT_TRUE(doc.load_string(text.c_str()));
            const pugi::xml_node element = doc.child("book").child("contents").child("chapter").child(c.element);
            ASSERT_TRUE(element);
            // Comparing with a std::string compares the characters; two char pointers would
            // compare addresses.
            EXPECT_EQ(element.attribute(c.element == std::string("a") ? "href" : "src").value(), name);
        }
    }
}

TEST(EbkWriter, WrittenInTheLegacyCodePageWithThreeZerosAndReferencesForWhatItLacks) {
    // Fixes the code page so that the expected bytes are known: CP1252 has é as the single byte E9
    // but no Korean characters.
    platform::SetLegacyCodePage("CP1252");
    // The Korean character is U+D55C, 54620 in decimal, and so becomes "&#54620;".
    EXPECT_EQ(CEbkWriter::ToLegacy("caf\xC3\xA9 \xED\x95\x9C"), "caf\xE9 &#54620;");
    // The literal is split because "\x01b" would be read as one hexadecimal escape. The control
    // character, which XML 1.0 does not allow, becomes U+FFFD.
    EXPECT_EQ(CEbkWriter::Escape(std::string("a\x01" "b", 3)), "a\xEF\xBF\xBD" "b");

    MetaBook book(1);
    book.SetTextLayer({PageOf(Chars(u"\u00e9\ud55c"))}, {});
    CEbkWriter writer;
    writer.SetDocument(&book);
    writer.AddPage(1);
    writer.Finish();
    ASSERT_TRUE(writer.BuildBook());
    kvrfixture::TempDir dir;
    const std::string path = dir.path() + "/atlas.ebk";
    ASSERT_TRUE(writer.WriteEBK(path));
    std::ifstream in(path, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    // The file must hold the same bytes as ToLegacy gives for the text, followed by the zeros.
    const std::string text = CEbkWriter::ToLegacy(writer.Text());
    ASSERT_EQ(bytes.size(), text.size() + 3);
    EXPECT_EQ(bytes.substr(0, text.size()), text);
    EXPECT_EQ(bytes.substr(text.size()), std::string(3, '\0'));
    // The reference must stand in the file as it is: if it were escaped again it would read
    // "&amp;#54620;" and show as plain text.
    EXPECT_NE(bytes.find("<p>\xE9&#54620;</p>"), std::string::npos);
    // WriteEBK does not create a missing folder; it reports the failure.
    EXPECT_FALSE(writer.WriteEBK(dir.path() + "/missing/atlas.ebk"));
}
