/*
 * Feeds JPEG bytes to a JpegScanner, as one piece or byte by byte, and checks the status that
 * Finish returns and the frame values in Info. The fixture encodes a pattern to a file in a
 * temporary folder and reads it back as a string. Tests then cut, patch or extend that string in
 * memory, so a damaged input differs from a good one in a known place. A scanner is used for one
 * input only.
 */
#include "pdfwriter/jpeg_scan.h"

#include <gtest/gtest.h>

#include "pdfwriter/tests/test_pages.h"

namespace pdfwriter {
namespace {

using pdfwriter_test::JpegOptions;
using pdfwriter_test::MakePattern;
using Status = JpegScanner::Status;

class JpegScanTest : public ::testing::Test {
protected:
    void SetUp() override { m_folder = pdfwriter_test::MakeTempFolder("jpegscan"); }
    void TearDown() override { pdfwriter_test::RemoveTree(m_folder); }

    std::string Make(int w, int h, int components, bool progressive) {
        const std::string path = m_folder + "/page.jpg";
        JpegOptions options;
        options.progressive = progressive;
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_TRUE(pdfwriter_test::WriteJpeg(path, MakePattern(w, h, components), options));
        return pdfwriter_test::ReadFile(path);
    }

    static Status ScanWhole(const std::string& bytes, JpegScanner& scanner) {
        scanner.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        return scanner.Finish();
    }

    // One byte per Feed splits each two-byte marker and length field between calls, so the scanner
    // has to carry its state from one call to the next.
    static Status ScanBytewise(const std::string& bytes, JpegScanner& scanner) {
        for (char c : bytes) {
            const auto b = static_cast<uint8_t>(c);
            scanner.Feed(&b, 1);
        }
        return scanner.Finish();
    }

    std::string m_folder;
};

TEST_F(JpegScanTest, ReadsTheFrameOfRealFilesInAnyPieceSize) {
    struct Case {
        int w, h, components;
        bool progressive;
    };
    // 333 is 0x014D and 517 is 0x0205, so both bytes of each size field count and a wrong byte
    // order or swapped width and height would show.
    const Case cases[] = {{333, 517, 3, false},
                          {1, 1, 3, false},
                          {64, 48, 1, false},
                          {200, 120, 3, true},
                          {31, 17, 1, true}};
    for (const Case& c : cases) {
        const std::string bytes = Make(c.w, c.h, c.components, c.progressive);
        JpegScanner whole, bytewise;
        EXPECT_EQ(ScanWhole(bytes, whole), Status::Complete);
        EXPECT_EQ(ScanBytewise(bytes, bytewise), Status::Complete);
        for (const JpegScanner* s : {&whole, &bytewise}) {
            ASSERT_TRUE(s->HasFrame());
            EXPECT_EQ(s->Info().width, c.w);
            EXPECT_EQ(s->Info().height, c.h);
            EXPECT_EQ(s->Info().components, c.components);
            EXPECT_EQ(s->Info().precision, 8);
            EXPECT_EQ(s->Info().progressive, c.progressive);
        }
    }
}

TEST_F(JpegScanTest, EndMarkerInsideAnApplicationSegmentDoesNotEndTheImage) {
    std::string bytes = Make(40, 30, 3, false);
    // An APP1 segment (as a thumbnail would be) whose payload holds an end-of-image marker.
    const std::string app1("\xFF\xE1\x00\x08\xFF\xD9\xFF\xD9\x00\x00", 10);
    // Offset 2 is just after the SOI marker. The segment length 00 08 counts its own two bytes and
    // the six payload bytes; the explicit 10 keeps the zero bytes that would end a C string.
    bytes.insert(2, app1);
    JpegScanner scanner;
    EXPECT_EQ(ScanBytewise(bytes, scanner), Status::Complete);
    EXPECT_EQ(scanner.Info().width, 40);
    // Cut before the real end: the scan must notice.
    JpegScanner cut;
    // The FF D9 pairs in the APP1 payload are still there after the cut, so a plain search for the
    // end marker would wrongly find one.
    EXPECT_EQ(ScanWhole(bytes.substr(0, bytes.size() - 100), cut), Status::Corrupt);
}

TEST_F(JpegScanTest, RefusesWhatIsNotAWholeSupportedJpeg) {
    const std::string good = Make(48, 48, 3, false);
    std::string arithmetic = good;
    const size_t sof = arithmetic.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // C9 marks a frame with arithmetic coding, where C0 is baseline Huffman.
    arithmetic[sof + 1] = static_cast<char>(0xC9);
    std::string zeroHeight = good;
    // After the marker (2 bytes), length (2) and precision (1), the height stands at offsets 5 and
    // 6. A zero height means that a later DNL segment gives it.
    zeroHeight[sof + 5] = 0;
    zeroHeight[sof + 6] = 0;

    const struct {
        const char* name;
        std::string bytes;
        Status expected;
    } cases[] = {
        {"empty", "", Status::NotJpeg},
        {"png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), Status::NotJpeg},
        {"only SOI", "\xFF\xD8", Status::Corrupt},
        {"truncated in header", good.substr(0, 40), Status::Corrupt},
        {"truncated in scan", good.substr(0, good.size() - 2), Status::Corrupt},
        {"arithmetic coding", arithmetic, Status::Unsupported},
        {"height from DNL", zeroHeight, Status::Corrupt},
        {"end before any scan", "\xFF\xD8\xFF\xD9", Status::Corrupt},
        {"garbage after SOI", "\xFF\xD8\x12\x34", Status::Corrupt},
    };
    for (const auto& c : cases) {
        JpegScanner whole, bytewise;
        EXPECT_EQ(ScanWhole(c.bytes, whole), c.expected) << c.name;
        EXPECT_EQ(ScanBytewise(c.bytes, bytewise), c.expected) << c.name;
    }
}

// TrustEndMarker is called before the first Feed. All the inputs end in FF D9, so the end alone
// cannot tell the good one from the others; the verdict has to come from the headers.
TEST_F(JpegScanTest, TrustedEndMarkerStillChecksEverythingBeforeTheFirstScan) {
    const std::string good = Make(60, 40, 3, true);
    const std::string eoi = "\xFF\xD9";
    const struct {
        const char* name;
        std::string bytes;
        Status expected;
    } cases[] = {
        {"whole file", good, Status::Complete},
        {"cut in the tables", good.substr(0, 60) + eoi, Status::Corrupt},
        {"no frame before the end", "\xFF\xD8" + eoi, Status::Corrupt},
        {"not a JPEG", "GIF89a" + eoi, Status::NotJpeg},
    };
    for (const auto& c : cases) {
        JpegScanner whole, bytewise;
        whole.TrustEndMarker();
        bytewise.TrustEndMarker();
        EXPECT_EQ(ScanWhole(c.bytes, whole), c.expected) << c.name;
        EXPECT_EQ(ScanBytewise(c.bytes, bytewise), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace pdfwriter
