// The writer end to end: real JPEG pages in, a PDF out, checked with qpdf, poppler's pdfinfo and
// pdftoppm, and xmllint on the XMP packet.
#include "pdfwriter/pdf_converter.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <map>
#include <regex>
#include <set>

#include "pdfwriter/pdf_text.h"
#include "pdfwriter/tests/test_pages.h"

namespace {

using pdfwriter::Utf8ToWide;
using pdfwriter_test::JpegOptions;
using pdfwriter_test::MakePattern;
using pdfwriter_test::Pixels;
using pdfwriter_test::ReadFile;
using pdfwriter_test::RunCommand;

// A test page: the file to encode and the size and resolution passed to PDFAddImageW. The number
// of components (1 grey, 3 colour, 4 CMYK) only shapes the file and is not passed on.
struct Page {
    std::string name;
    int width, height, components;
    bool progressive;
    int xDpi, yDpi;
};

// Makes one shell word of a string. Inside single quotes only the quote itself is special, so it
// closes the quoting, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// lstat does not follow links, so a symbolic link counts as existing even when its target is gone.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::set<std::string> FolderEntries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// The value after "Key:" in pdfinfo's output.
std::string InfoField(const std::string& info, const std::string& key) {
    // The key goes into the pattern unescaped, so it must hold no regex characters. The first
    // group ties it to the start of a line; the second is the value. A missing key and an empty
    // value both give "".
    std::smatch m;
    if (std::regex_search(info, m, std::regex("(^|\n)" + key + ":[ \t]*([^\n]*)"))) return m[2];
    return "";
}

class PdfWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = pdfwriter_test::MakeTempFolder("pdfwriter");
        ASSERT_FALSE(m_folder.empty());
    }
    // The PDF functions take no job handle, so an open job outlives the test that began it. It is
    // closed here, before its folder goes, also when a fatal assertion ended the test early.
    void TearDown() override {
        PDFClose();
        pdfwriter_test::RemoveTree(m_folder);
    }

    // Writes the page's JPEG, with its resolution in the header as well, and returns the path.
    // Different seeds are there to give pages different pictures.
    std::string MakePage(const Page& p, int seed = 0) {
        const std::string path = m_folder + "/" + p.name;
        JpegOptions o;
        o.progressive = p.progressive;
        o.xDensity = p.xDpi;
        o.yDensity = p.yDpi;
        EXPECT_TRUE(
            pdfwriter_test::WriteJpeg(path, MakePattern(p.width, p.height, p.components, seed), o));
        return path;
    }

    // Initialises a job on m_folder/out.pdf with these pages; returns PDFMakeFile's result.
    int Make(const std::vector<Page>& pages, bool makePages = true) {
        // Version 5 gives a file headed %PDF-1.4; the metadata test passes 3 and gets %PDF-1.7.
        EXPECT_EQ(PDFInitializeW(Utf8ToWide(Out()).c_str(), 5, 0), 1) << PDFGetLastError();
        for (const Page& p : pages) {
            const std::string path = makePages ? MakePage(p) : m_folder + "/" + p.name;
            // The result is not looked at here: a page that cannot be used makes PDFMakeFile fail,
            // as the bad input test shows.
            PDFAddImageW(Utf8ToWide(path).c_str(), p.width, p.height, p.xDpi, p.yDpi, 8);
        }
        return PDFMakeFile();
    }

    std::string Out() const { return m_folder + "/out.pdf"; }

    // The XMP packet, found through the Catalog's /Metadata entry.
    std::string ExtractXmp(const std::string& pdf) {
        // The Catalog is always object 1, so it can be asked for by number; its "/Metadata 12 0 R"
        // then yields 12 as the packet's object.
        const auto catalog = RunCommand("qpdf --show-object=1 " + Quote(pdf));
        std::smatch m;
        EXPECT_TRUE(std::regex_search(catalog.output, m, std::regex("/Metadata (\\d+) 0 R")))
            << catalog.output;
        const std::string xmp = m_folder + "/xmp.xml";
        // Raw stream data is taken without decoding, so the later xmllint calls succeed only if
        // the packet is stored as plain, uncompressed XML.
        const auto r = RunCommand("qpdf --show-object=" + m[1].str() + " --raw-stream-data " +
                                  Quote(pdf) + " > " + Quote(xmp));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return xmp;
    }

    std::string XPath(const std::string& xmp, const std::string& expr) {
        std::string out = RunCommand("xmllint --xpath " + Quote(expr) + " " + Quote(xmp)).output;
        // Drops the one newline that ends xmllint's output, so that results compare equal to the
        // bare expected text.
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    std::string m_folder;
};

// An XPath condition for the Dublin Core namespace. It compares the URI because xmllint's --xpath
// option offers no way to bind a prefix such as dc.
constexpr const char* kDc = "namespace-uri()='http://purl.org/dc/elements/1.1/'";

// Checks every cross-reference entry points at its own "N 0 obj" line.
void ExpectXrefPointsAtObjects(const std::string& bytes) {
    // The last occurrence is the one that counts, since a PDF is read from its end. The keyword
    // and its newline are 10 characters, hence the +10 below. A fatal failure in this helper ends
    // only the helper, not the test that called it.
    const size_t startxref = bytes.rfind("startxref\n");
    ASSERT_NE(startxref, std::string::npos);
    const size_t xref = std::stoull(bytes.substr(startxref + 10));
    ASSERT_EQ(bytes.compare(xref, 5, "xref\n"), 0);
    size_t pos = bytes.find('\n', xref + 5);
    // With "xref\n0 13\n", xref + 7 skips "xref\n0 " and the text up to the line end is 13:
    // objects 0 to 12. This counts on one single section that starts at object 0.
    const int count = std::stoi(bytes.substr(xref + 7, pos - xref - 7));
    pos += 1 + 20;  // the free entry of object 0
    // Each entry is exactly 20 bytes: a ten-digit offset, a space, a five-digit generation, a
    // space, the letter n, a space and a newline. Stepping by 20 therefore keeps in line with the
    // object number.
    for (int n = 1; n < count; ++n, pos += 20) {
        const std::string entry = bytes.substr(pos, 20);
        ASSERT_EQ(entry.substr(10), " 00000 n \n") << n;
        const size_t offset = std::stoull(entry.substr(0, 10));
        const std::string head = std::to_string(n) + " 0 obj\n";
        EXPECT_EQ(bytes.compare(offset, head.size(), head), 0) << "object " << n;
    }
}

// Covers grey and colour, baseline and progressive, a single pixel, odd sizes and unequal
// resolutions. The last page is 300 pixels at 300 DPI by 200 pixels at 150 DPI, so it must measure
// 72 x 96 points.
TEST_F(PdfWriterTest, PagesOfEveryKindRenderAsTheirJpegs) {
    const std::vector<Page> pages = {
        {"colour.jpg", 640, 480, 3, false, 72, 72},
        {"grey.jpg", 320, 200, 1, false, 96, 96},
        {"progressive.jpg", 400, 300, 3, true, 300, 300},
        {"grey-progressive.jpg", 123, 77, 1, true, 72, 72},
        {"one.jpg", 1, 1, 3, false, 72, 72},
        {"odd.jpg", 333, 517, 3, false, 96, 96},
        {"nonsquare.jpg", 300, 200, 3, false, 300, 150},
    };
    ASSERT_EQ(Make(pages), 1) << PDFGetLastError();
    EXPECT_EQ(PDFClose(), 0);  // PDFMakeFile already closed and placed the file

    const auto check = RunCommand("qpdf --check " + Quote(Out()));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    const std::string bytes = ReadFile(Out());
    ExpectXrefPointsAtObjects(bytes);
    // The 9 bytes of the version line and a 6-byte comment. The four bytes above 127 in the
    // comment mark the file as binary for programs that look at its start.
    EXPECT_EQ(bytes.substr(0, 15), std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"));

    // A page range makes pdfinfo print a size line for each page instead of one for the first; 99
    // is just beyond the number of pages.
    const auto info = RunCommand("pdfinfo -f 1 -l 99 " + Quote(Out()));
    ASSERT_EQ(info.exitCode, 0) << info.output;
    EXPECT_EQ(InfoField(info.output, "Pages"), std::to_string(pages.size()));
    for (size_t i = 0; i < pages.size(); ++i) {
        const Page& p = pages[i];
        SCOPED_TRACE(p.name);
        std::smatch m;
        // pdfinfo pads the page number with spaces, so the pattern allows several of them before
        // it.
        const std::regex sizeLine("Page +" + std::to_string(i + 1) +
                                  " size: +([0-9.]+) x ([0-9.]+) pts");
        ASSERT_TRUE(std::regex_search(info.output, m, sizeLine)) << info.output;
        // The size in points is pixels * 72 / DPI: 333 pixels at 96 DPI give 249.75. The tolerance
        // covers rounding in the file and in pdfinfo's output.
        EXPECT_NEAR(std::stod(m[1]), p.width * 72.0 / p.xDpi, 0.01);
        EXPECT_NEAR(std::stod(m[2]), p.height * 72.0 / p.yDpi, 0.01);

        // Render at the JPEG's own pixel size and compare with libjpeg's decoding.
        const std::string prefix = m_folder + "/render" + std::to_string(i);
        // Both scales are set so that one output pixel matches one JPEG pixel even where the
        // resolutions differ. With -singlefile the output name gets no page number, only .pgm or
        // .ppm.
        const auto r =
            RunCommand("pdftoppm -f " + std::to_string(i + 1) + " -l " + std::to_string(i + 1) +
                       " -singlefile -scale-to-x " + std::to_string(p.width) + " -scale-to-y " +
                       std::to_string(p.height) + (p.components == 1 ? " -gray " : " ") +
                       Quote(Out()) + " " + Quote(prefix));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string ppm = ReadFile(prefix + (p.components == 1 ? ".pgm" : ".ppm"));
        const Pixels expected = pdfwriter_test::DecodeJpeg(m_folder + "/" + p.name);
        const std::string header = (p.components == 1 ? "P5\n" : "P6\n") + std::to_string(p.width) +
                                   " " + std::to_string(p.height) + "\n255\n";
        ASSERT_EQ(ppm.compare(0, header.size(), header), 0) << ppm.substr(0, 20);
        // The sizes must be equal before the loop below uses one index for both buffers.
        ASSERT_EQ(ppm.size() - header.size(), expected.data.size());
        // The rendered bytes are cast to unsigned first, as a plain char may be signed and would
        // turn bright samples negative.
        double diff = 0;
        for (size_t k = 0; k < expected.data.size(); ++k)
            diff += std::abs(static_cast<uint8_t>(ppm[header.size() + k]) - expected.data[k]);
        // The mean difference per sample on a scale of 0 to 255. It leaves room for rounding
        // between two decoders; for the one-pixel page, the three samples together may differ by
        // less than 9.
        EXPECT_LT(diff / expected.data.size(), 3.0);
    }

    // The output intent's profile is an ICC version 2 RGB profile, as PDF/A-1 needs.
    const std::string icc = m_folder + "/profile.icc";
    // Object 4 is the profile. It is stored with FlateDecode, so the filtered form is asked for to
    // get the ICC bytes themselves.
    ASSERT_EQ(RunCommand("qpdf --show-object=4 --filtered-stream-data " + Quote(Out()) + " > " +
                         Quote(icc))
                  .exitCode,
              0);
    const std::string profile = ReadFile(icc);
    // An ICC header is 128 bytes long. The checks below read its major version at offset 8, its
    // colour space at 16 and its fixed signature at 36.
    ASSERT_GE(profile.size(), 128u);
    EXPECT_EQ(profile[8], 2);
    EXPECT_EQ(profile.substr(16, 4), "RGB ");
    EXPECT_EQ(profile.substr(36, 4), "acsp");
}

// Objects carry fixed numbers by their role, and are written in one fixed order: the profile,
// the output intent, each page's content, image and page object, the metadata, then the
// Pages tree, the Catalog and the Info dictionary.
TEST_F(PdfWriterTest, ObjectNumbersAndTheirOrderInTheFile) {
    ASSERT_EQ(Make({{"a.jpg", 64, 48, 3, false, 72, 72}, {"b.jpg", 32, 40, 1, false, 96, 96}}), 1)
        << PDFGetLastError();
    const std::string bytes = ReadFile(Out());
    ExpectXrefPointsAtObjects(bytes);
    // Object number -> byte offset, from the cross-reference table (checked above).
    const size_t xref = std::stoull(bytes.substr(bytes.rfind("startxref\n") + 10));
    ASSERT_EQ(bytes.compare(xref, 7, "xref\n0 "), 0);
    // The count in the table includes the free object 0, so 13 entries mean 12 objects: five fixed
    // ones, three for each of the two pages, and the metadata.
    const int count = std::stoi(bytes.substr(xref + 7)) - 1;
    ASSERT_EQ(count, 12);
    std::vector<std::pair<size_t, int>> byOffset;
    std::map<int, std::string> dictionary;
    size_t entry = bytes.find('\n', xref + 5) + 1 + 20;
    for (int n = 1; n <= count; ++n, entry += 20) {
        const size_t offset = std::stoull(bytes.substr(entry, 10));
        byOffset.emplace_back(offset, n);
        const size_t open = offset + std::to_string(n).size() + 7;  // after "N 0 obj\n"
        // The dictionary, up to its stream or its end.
        const size_t end = std::min(bytes.find(">>\nstream\n", open), bytes.find("endobj\n", open));
        dictionary[n] = bytes.substr(open, end - open);
    }
    std::sort(byOffset.begin(), byOffset.end());
    std::vector<int> order;
    for (const auto& [offset, n] : byOffset) order.push_back(n);
    // Pages take 6 to 8 and 9 to 11. The metadata gets the next free number, so its number moves
    // by three with every page added, while 1 to 5 stay put.
    EXPECT_EQ(order, (std::vector<int> {4, 5, 6, 7, 8, 9, 10, 11, 12, 2, 1, 3}));

    // A piece of text that an object's dictionary must hold. The line breaks in it are part of the
    // check, so the layout and the order of neighbouring keys are fixed too.
    struct Role {
        int number;
        const char* holds;
    } roles[] = {
        {4, "<<\n/Filter\n/FlateDecode\n/Length "},
        {4, "\n/N 3\n"},
        {5, "/Type\n/OutputIntent\n/S\n/GTS_PDFA1\n"},
        {5, "/DestOutputProfile 4 0 R\n"},
        {6, "<<\n/Length "},
        {7, "/Type\n/XObject\n/Subtype\n/Image\n/Width 64\n/Height 48\n"},
        {8, "/Type\n/Page\n"},
        {8, "/Im0 7 0 R\n"},
        {8, "/Contents [6 0 R]\n/Parent 2 0 R\n"},
        {9, "<<\n/Length "},
        {10, "/Width 32\n/Height 40\n"},
        {11, "/Im0 10 0 R\n"},
        {11, "/Contents [9 0 R]\n/Parent 2 0 R\n"},
        {12, "/Type\n/Metadata\n/Subtype\n/XML\n"},
        {2, "/Type\n/Pages\n/Kids [8 0 R 11 0 R]\n/Count 2\n"},
        {1, "/Type\n/Catalog\n/Pages 2 0 R\n/OutputIntents [5 0 R]\n/Metadata 12 0 R\n"},
        {3, "/Creator("},
    };
    for (const Role& r : roles)
        EXPECT_NE(dictionary[r.number].find(r.holds), std::string::npos)
            << "object " << r.number << " lacks " << r.holds << ":\n" << dictionary[r.number];
    const std::string trailer = bytes.substr(bytes.rfind("trailer\n"));
    // Size is the highest object number plus one, the same 13 as in the cross-reference table.
    EXPECT_NE(trailer.find("/Size 13\n"), std::string::npos) << trailer;
    EXPECT_NE(trailer.find("/Root 1 0 R\n/Info 3 0 R\n"), std::string::npos) << trailer;
}

TEST_F(PdfWriterTest, MetadataIsValidXmpAndMatchesTheInfoDictionary) {
    ASSERT_EQ(PDFInitializeW(Utf8ToWide(Out()).c_str(), 3, 0), 1);
    // The file name is Korean in UTF-8, so the page is found only if the wide path is converted
    // back to the same bytes.
    const Page page{"\xED\x8E\x98\xEC\x9D\xB4\xEC\xA7\x80.jpg", 100, 80, 3, false, 72, 72};
    PDFAddImageW(Utf8ToWide(MakePage(page)).c_str(), 100, 80, 72, 72, 8);
    // The title mixes characters special in XML (&, <, >) with those special in PDF strings
    // (brackets and backslash), so missing escaping in either place would show. The second
    // argument counts the fifteen Dublin Core elements from 0, title, to 14, rights.
    PDFSetMetadataW(L"Tom & (Jerry) \\ <Co>", 0);
    PDFSetMetadataW(L"\uAE40\uCCA0\uC218", 1);  // the author, in Korean
    PDFSetMetadataW(L"Cats", 2);
    PDFSetMetadataW(L"A story", 3);
    PDFSetMetadataW(L"2003-05-01", 6);
    PDFSetMetadataW(L"image/png", 8);  // the format is fixed
    // 15 is one past the last element; the job must still succeed after it.
    PDFSetMetadataW(L"ignored", 15);
    PDFSetMetadataW(L"ko", 11);
    PDFSetMetadataW(L"All rights reserved", 14);
    // This name must appear as Creator and as the XMP CreatorTool, while Producer keeps the
    // library's own name.
    PDFSetCreatorW(L"Quorvane Reader(TM)");
    ASSERT_EQ(PDFMakeFile(), 1) << PDFGetLastError();

    EXPECT_EQ(RunCommand("qpdf --check " + Quote(Out())).exitCode, 0);
    EXPECT_EQ(ReadFile(Out()).substr(0, 9), "%PDF-1.7\n");
    const auto info = RunCommand("pdfinfo -isodates " + Quote(Out()));
    ASSERT_EQ(info.exitCode, 0) << info.output;
    EXPECT_EQ(InfoField(info.output, "Title"), "Tom & (Jerry) \\ <Co>");
    EXPECT_EQ(InfoField(info.output, "Author"), "\xEA\xB9\x80\xEC\xB2\xA0\xEC\x88\x98");
    // The Info Subject pairs with dc:description (index 3), not with dc:subject (index 2), which
    // holds "Cats".
    EXPECT_EQ(InfoField(info.output, "Subject"), "A story");
    EXPECT_EQ(InfoField(info.output, "Creator"), "Quorvane Reader(TM)");
    EXPECT_EQ(InfoField(info.output, "Producer"), "Brenhaven PDF Maker 1.0");

    const std::string xmp = ExtractXmp(Out());
    const auto wellFormed = RunCommand("xmllint --noout " + Quote(xmp));
    ASSERT_EQ(wellFormed.exitCode, 0) << wellFormed.output;
    // Both prefixes stop inside an open quote, and the caller adds the name and closes it: dc +
    // "title']" selects the title element in that namespace.
    const std::string dc = std::string("*[") + kDc + " and local-name()='";
    const std::string rdf =
        "*[namespace-uri()='http://www.w3.org/1999/02/22-rdf-syntax-ns#' and local-name()='";
    // The paths also fix the container: Alt with an x-default entry for title, description and
    // rights, Seq for creator and date, Bag for subject and language. string() of a missing node
    // is empty, so an absent element fails its check.
    const struct {
        const char* what;
        std::string expr;
        std::string expected;
    } checks[] = {
        {"part",
         "string(//*[namespace-uri()='http://www.aiim.org/pdfa/ns/id/' and local-name()='part'])",
         "1"},
        {"conformance",
         "string(//*[namespace-uri()='http://www.aiim.org/pdfa/ns/id/' and "
         "local-name()='conformance'])",
         "B"},
        {"title",
         "string(//" + dc + "title']/" + rdf + "Alt']/" + rdf + "li'][@xml:lang='x-default'])",
         "Tom & (Jerry) \\ <Co>"},
        {"creator", "string(//" + dc + "creator']/" + rdf + "Seq']/" + rdf + "li'])",
         "\xEA\xB9\x80\xEC\xB2\xA0\xEC\x88\x98"},
        {"subject", "string(//" + dc + "subject']/" + rdf + "Bag']/" + rdf + "li'])", "Cats"},
        {"description",
         "string(//" + dc + "description']/" + rdf + "Alt']/" + rdf +
             "li'][@xml:lang='x-default'])",
         "A story"},
        {"date", "string(//" + dc + "date']/" + rdf + "Seq']/" + rdf + "li'])", "2003-05-01"},
        {"language", "string(//" + dc + "language']/" + rdf + "Bag']/" + rdf + "li'])", "ko"},
        {"rights",
         "string(//" + dc + "rights']/" + rdf + "Alt']/" + rdf + "li'][@xml:lang='x-default'])",
         "All rights reserved"},
        {"format", "string(//" + dc + "format'])", "application/pdf"},
        {"no dc:right", "count(//" + dc + "right'])", "0"},
        {"creator tool", "string(//*[local-name()='CreatorTool'])", "Quorvane Reader(TM)"},
        {"producer",
         "string(//*[namespace-uri()='http://ns.adobe.com/pdf/1.3/' and local-name()='Producer'])",
         "Brenhaven PDF Maker 1.0"},
    };
    for (const auto& c : checks) EXPECT_EQ(XPath(xmp, c.expr), c.expected) << c.what;

    // The Info dates carry a zone and name the same instant as the XMP dates.
    const std::string xmpDate = XPath(xmp, "string(//*[local-name()='CreateDate'])");
    EXPECT_EQ(XPath(xmp, "string(//*[local-name()='ModifyDate'])"), xmpDate);
    // Nineteen characters of date and time plus the six of "+00:00". The fixed length makes the
    // substr calls below valid.
    ASSERT_EQ(xmpDate.size(), 25u) << xmpDate;
    EXPECT_EQ(xmpDate.substr(19), "+00:00");
    // Read as the raw object, since pdfinfo would reformat the dates and hide how they are
    // written.
    const std::string infoObject = RunCommand("qpdf --show-object=3 " + Quote(Out())).output;
    // Dropping the separators turns YYYY-MM-DDThh:mm:ss into the YYYYMMDDhhmmss that a PDF date
    // has after "D:"; the zone is then written +00'00'.
    std::string compact = xmpDate.substr(0, 19);
    compact.erase(std::remove_if(compact.begin(), compact.end(),
                                 [](char c) { return c == '-' || c == ':' || c == 'T'; }),
                  compact.end());
    EXPECT_NE(infoObject.find("/CreationDate (D:" + compact + "+00'00')"), std::string::npos)
        << infoObject << " vs " << xmpDate;
    EXPECT_NE(infoObject.find("/ModDate (D:" + compact + "+00'00')"), std::string::npos);
}

// With no author set, dc:creator falls back to the creator tool's name, but the Info dictionary
// must not show that name as an Author.
TEST_F(PdfWriterTest, CreatorToolStandsAsDcCreatorOnlyWithoutAnAuthor) {
    ASSERT_EQ(Make({{"a.jpg", 16, 16, 3, false, 72, 72}}), 1) << PDFGetLastError();
    const std::string xmp = ExtractXmp(Out());
    const std::string creator =
        std::string("string(//*[") + kDc + " and local-name()='creator']//*[local-name()='li'])";
    EXPECT_EQ(XPath(xmp, creator), "Brenhaven PDF Maker 1.0");
    EXPECT_EQ(InfoField(RunCommand("pdfinfo " + Quote(Out())).output, "Author"), "");
}

// Runs one failing job per case and checks three things: the error names the reason, the older PDF
// is unchanged, and no new file stays in the folder.
TEST_F(PdfWriterTest, BadInputFailsAndLeavesNothingBehind) {
    const Page good{"good.jpg", 40, 30, 3, false, 72, 72};
    struct Case {
        const char* name;
        std::vector<Page> pages;
        // Run after the pages are added and just before PDFMakeFile, so PDFAddImageW has to accept
        // paths whose files do not exist yet. Null when the case needs no special file.
        std::function<void(const std::string& folder)> prepare;
        int version;
        const char* reason;
    };
    // Apart from the first and the last four, each case puts a good page first, so the failure
    // comes when output may already have begun. The FIFO matters because an ordinary open for
    // reading would wait for a writer and hang the job.
    const std::vector<Case> cases = {
        {"no pages", {}, nullptr, 5, "no pages"},
        {"missing file",
         {good, {"missing.jpg", 40, 30, 3, false, 72, 72}},
         nullptr,
         5,
         "missing.jpg"},
        {"png renamed",
         {good, {"png.jpg", 40, 30, 3, false, 72, 72}},
         [](const std::string& f) {
             // The "png:" prefix sets the format, so ImageMagick writes a PNG in spite of the .jpg
             // name.
             ASSERT_EQ(
                 RunCommand("convert -size 40x30 xc:red png:" + Quote(f + "/png.jpg")).exitCode, 0);
         },
         5,
         "not a JPEG"},
        {"truncated",
         {good, {"cut.jpg", 40, 30, 3, false, 72, 72}},
         [](const std::string& f) {
             ASSERT_TRUE(pdfwriter_test::WriteJpeg(f + "/cut.jpg", MakePattern(40, 30, 3)));
             const std::string b = ReadFile(f + "/cut.jpg");
             pdfwriter_test::WriteFile(f + "/cut.jpg", b.substr(0, b.size() * 2 / 3));
         },
         5,
         "truncated"},
        {"cut header ending in an end marker",
         {good, {"cuthead.jpg", 40, 30, 3, false, 72, 72}},
         [](const std::string& f) {
             ASSERT_TRUE(pdfwriter_test::WriteJpeg(f + "/cuthead.jpg", MakePattern(40, 30, 3)));
             const std::string b = ReadFile(f + "/cuthead.jpg");
             // The file ends in a valid end marker although its headers are cut, so looking at the
             // last two bytes is not enough to find the damage.
             pdfwriter_test::WriteFile(f + "/cuthead.jpg", b.substr(0, 100) + "\xFF\xD9");
         },
         5,
         "truncated"},
        {"cmyk",
         {good, {"cmyk.jpg", 40, 30, 4, false, 72, 72}},
         [](const std::string& f) {
             ASSERT_TRUE(pdfwriter_test::WriteJpeg(f + "/cmyk.jpg", MakePattern(40, 30, 4)));
         },
         5,
         "CMYK"},
        {"folder as page",
         {good, {"sub", 40, 30, 3, false, 72, 72}},
         [](const std::string& f) { ::mkdir((f + "/sub").c_str(), 0700); },
         5,
         "regular"},
        {"fifo as page",
         {good, {"fifo.jpg", 40, 30, 3, false, 72, 72}},
         [](const std::string& f) { ASSERT_EQ(::mkfifo((f + "/fifo.jpg").c_str(), 0600), 0); },
         5,
         "regular"},
        {"x dpi 0", {{"a.jpg", 40, 30, 3, false, 0, 72}}, nullptr, 5, "positive"},
        {"y dpi 0", {{"a.jpg", 40, 30, 3, false, 72, 0}}, nullptr, 5, "positive"},
        {"width 0", {{"a.jpg", 0, 30, 3, false, 72, 72}}, nullptr, 5, "positive"},
        {"version 6", {good}, nullptr, 6, "version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An older file under the target name survives a failed job.
        ASSERT_TRUE(pdfwriter_test::WriteFile(Out(), "older file"));
        // Initialisation succeeds in every case, even for version 6; the fault is reported by
        // PDFMakeFile.
        ASSERT_EQ(PDFInitializeW(Utf8ToWide(Out()).c_str(), c.version, 0), 1);
        for (const Page& p : c.pages) {
            // These files are written with sound values whatever the case says, so for zero sizes
            // and resolutions only the arguments are wrong, not the JPEG.
            if (p.name == "good.jpg" || p.name == "a.jpg")
                MakePage({p.name, 40, 30, 3, false, 72, 72});
            PDFAddImageW(Utf8ToWide(m_folder + "/" + p.name).c_str(), p.width, p.height, p.xDpi,
                         p.yDpi, 8);
        }
        if (c.prepare) c.prepare(m_folder);
        // Taken after prepare, and anew for each case, because files of earlier cases stay in the
        // folder. What is left of the later listing after removing these names was created by the
        // job.
        const auto before = FolderEntries(m_folder);
        EXPECT_EQ(PDFMakeFile(), 0);
        EXPECT_NE(std::string(PDFGetLastError()).find(c.reason), std::string::npos)
            << PDFGetLastError();
        EXPECT_EQ(PDFClose(), 0);
        EXPECT_EQ(ReadFile(Out()), "older file");
        auto after = FolderEntries(m_folder);
        for (const auto& name : before) after.erase(name);
        EXPECT_TRUE(after.empty()) << *after.begin();
        // Only the page files and the older PDF are left: no temporary file.
        for (const auto& name : FolderEntries(m_folder))
            EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    }
}

TEST_F(PdfWriterTest, FullDiskFailsTheJobAndKeepsTheOlderFile) {
    std::vector<std::string> pages;
    for (int i = 0; i < 4; ++i)
        pages.push_back(
            MakePage({"big" + std::to_string(i) + ".jpg", 400, 400, 3, false, 72, 72}, i));
    ASSERT_TRUE(pdfwriter_test::WriteFile(Out(), "older file"));
    ASSERT_EQ(PDFInitializeW(Utf8ToWide(Out()).c_str(), 5, 0), 1);
    for (const auto& p : pages) PDFAddImageW(Utf8ToWide(p).c_str(), 400, 400, 72, 72, 8);
    // A file size limit makes writes fail as a full disk would (EFBIG instead of ENOSPC).
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. Ignored, it lets the write return an error
    // that the library can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without privileges.
    rlimit small = saved;
    small.rlim_cur = 30000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked only after the limit and the handler are restored, so a
    // failed check cannot leave them in place for later tests.
    const int result = PDFMakeFile();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(result, 0);
    EXPECT_NE(std::string(PDFGetLastError()).find("cannot write"), std::string::npos)
        << PDFGetLastError();
    EXPECT_EQ(ReadFile(Out()), "older file");
    // The four pages and the older PDF: no temporary file is left.
    EXPECT_EQ(FolderEntries(m_folder).size(), pages.size() + 1);
}

// Two targets that cannot be written: one in a missing folder and one whose name a folder already
// has. After a refusal, PDFMakeFile must fail as well and PDFClose must still return 0.
TEST_F(PdfWriterTest, UnwritableTargetsAreRefusedAtInitialisation) {
    EXPECT_EQ(PDFInitializeW(Utf8ToWide(m_folder + "/no/such/folder/x.pdf").c_str(), 5, 0), 0);
    EXPECT_STRNE(PDFGetLastError(), "");
    EXPECT_EQ(PDFMakeFile(), 0);
    EXPECT_EQ(PDFClose(), 0);
    ASSERT_EQ(::mkdir((m_folder + "/taken.pdf").c_str(), 0700), 0);
    EXPECT_EQ(PDFInitializeW(Utf8ToWide(m_folder + "/taken.pdf").c_str(), 5, 0), 0);
    EXPECT_EQ(PDFClose(), 0);
    EXPECT_EQ(FolderEntries(m_folder), std::set<std::string>{"taken.pdf"});
}

TEST_F(PdfWriterTest, PdfSuffixIsAddedUnlessThePathEndsInExactlyDotPdf) {
    const std::string page = MakePage({"p.jpg", 8, 8, 1, false, 72, 72});
    // The suffix test is case-sensitive, so book.PDF gets a second suffix. The third case writes
    // book.pdf again, over the file from the first, and each round starts a new job without
    // calling PDFClose.
    const struct {
        const char* given;
        const char* written;
    } cases[] = {{"book", "book.pdf"}, {"book.PDF", "book.PDF.pdf"}, {"book.pdf", "book.pdf"}};
    for (const auto& c : cases) {
        ASSERT_EQ(PDFInitializeA((m_folder + "/" + c.given).c_str(), 5, 0), 1);
        PDFAddImageA(page.c_str(), 8, 8, 72, 72, 8);
        EXPECT_EQ(PDFMakeFile(), 1) << PDFGetLastError();
        EXPECT_TRUE(Exists(m_folder + "/" + c.written)) << c.given;
        // A job is made once; a second call must not touch the finished file.
        EXPECT_EQ(PDFMakeFile(), 0);
        EXPECT_EQ(RunCommand("qpdf --check " + Quote(m_folder + "/" + c.written)).exitCode, 0);
    }
}

// Page indexes in the order the callback got them. It is global and outlives a job, so it has to
// be cleared before each one.
std::vector<int> g_calls;
void RecordAndStopAtSecond(void*, int index) {
    g_calls.push_back(index);
    // Indexes start at 0, so this asks for the stop from within the callback for the second page.
    if (index == 1) PDFStop();
}
void Record(void*, int index) { g_calls.push_back(index); }

TEST_F(PdfWriterTest, StopEndsAfterThePageInProgressAndLeavesNoFile) {
    g_calls.clear();
    PDFSetCallBack(Record, nullptr);  // cleared by the initialisation below
    ASSERT_EQ(PDFInitializeW(Utf8ToWide(Out()).c_str(), 5, 0), 1);
    EXPECT_EQ(g_calls.size(), 0u);
    // Has to come after PDFInitializeW, which drops any callback set earlier.
    PDFSetCallBack(RecordAndStopAtSecond, nullptr);
    for (int i = 0; i < 5; ++i) {
        const std::string path =
            MakePage({"s" + std::to_string(i) + ".jpg", 20, 20, 3, false, 72, 72}, i);
        PDFAddImageW(Utf8ToWide(path).c_str(), 20, 20, 72, 72, 8);
    }
    EXPECT_EQ(PDFMakeFile(), 0);
    // The page that asked for the stop is reported, but the third is not begun.
    EXPECT_EQ(g_calls, (std::vector<int>{0, 1}));
    EXPECT_FALSE(Exists(Out()));
    EXPECT_EQ(FolderEntries(m_folder).size(), 5u);  // the pages only

    // Without a stop every page reports, in order.
    g_calls.clear();
    // The new job uses the same page files, and it must not inherit the stop from the job before.
    ASSERT_EQ(PDFInitializeW(Utf8ToWide(Out()).c_str(), 5, 0), 1);
    PDFSetCallBack(Record, nullptr);
    for (int i = 0; i < 5; ++i)
        PDFAddImageW(Utf8ToWide(m_folder + "/s" + std::to_string(i) + ".jpg").c_str(), 20, 20, 72,
                     72, 8);
    EXPECT_EQ(PDFMakeFile(), 1);
    EXPECT_EQ(g_calls, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A locale whose decimal separator is a comma, for C++ streams.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

// Makes a comma-decimal C locale current when the system has or can build one.
bool UseCommaDecimalCLocale(const std::string& folder) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
        // setlocale returns null for a locale that is not installed, and the decimal point is then
        // not looked at. On success the locale stays set, so the caller has to put "C" back.
        if (std::setlocale(LC_ALL, name) && *std::localeconv()->decimal_point == ',') return true;
    }
    const std::string dir = folder + "/locales";
    ::mkdir(dir.c_str(), 0700);
    // localedef exits with 1 when it gave warnings but still wrote the locale; only higher codes
    // mean that there is none.
    if (RunCommand("localedef -i de_DE -f UTF-8 " + Quote(dir + "/de_DE.UTF-8")).exitCode > 1)
        return false;
    ::setenv("LOCPATH", dir.c_str(), 1);
    // LOCPATH is needed only while setlocale loads the locale from the folder; once loaded it
    // stays current, so the variable can be removed again.
    const bool ok =
        std::setlocale(LC_ALL, "de_DE.UTF-8") && *std::localeconv()->decimal_point == ',';
    ::unsetenv("LOCPATH");
    return ok;
}

TEST_F(PdfWriterTest, NumbersIgnoreTheUsersLocale) {
    // The C locale governs printf and strtod, the C++ global locale governs newly made streams.
    // Both are switched to a comma, since a number could be formatted either way.
    const bool cLocale = UseCommaDecimalCLocale(m_folder);
    // The new locale object owns the CommaPunct and deletes it, so it is not freed here.
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    // A4 at 300 DPI: the page size in single precision.
    const int result = Make({{"a4.jpg", 2480, 3508, 3, false, 300, 300}});
    // Both locales are restored before the first assertion, so a failure cannot carry the comma
    // into later tests.
    std::locale::global(previous);
    std::setlocale(LC_ALL, "C");
    ASSERT_EQ(result, 1) << PDFGetLastError();
    if (!cLocale) std::printf("note: no comma-decimal C locale; checked the C++ locale only\n");
    const std::string bytes = ReadFile(Out());
    // 2480 * 72 / 300 is 595.2 and 3508 * 72 / 300 is 841.92. The nearest single-precision values,
    // printed with six decimals, are the ones expected here.
    EXPECT_NE(bytes.find("/MediaBox [0 0 595.200012 841.919983]"), std::string::npos);
    // An image fills a unit square in PDF, so the matrix scales it to the page size, with the same
    // digits as the MediaBox.
    EXPECT_NE(bytes.find("q\n595.200012 0 0 841.919983 0 0 cm\n/Im0 Do\nQ\n"), std::string::npos);
    const auto info = RunCommand("pdfinfo " + Quote(Out()));
    EXPECT_NE(info.output.find("595.2 x 841.92 pts (A4)"), std::string::npos) << info.output;
}

}  // namespace
