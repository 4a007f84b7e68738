/*
 * Builds the PDF in a single forward pass: setters only collect values, and MakeFile then writes
 * profile, output intent, pages, metadata, page tree, catalog, info and trailer in that order.
 * BeginObject records the byte offset of each object in m_offsets, from which the trailer makes
 * the cross-reference table. Objects 1 to 3 have reserved numbers, so pages can name their parent
 * before it is written. Each image is scanned while it is copied, and a failure at any step drops
 * the whole temporary file. Initialize must come first because it resets everything the job holds.
 */
#include "pdfwriter/pdf_converter_app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include "pdfwriter/jpeg_scan.h"
#include "pdfwriter/pdf_text.h"
#include "pdfwriter/srgb_profile.h"

using pdfwriter::FormatFixed6;
using pdfwriter::FormatInt;
using pdfwriter::JpegScanner;

namespace {

// Pages are copied through one buffer of this size, so any page size needs bounded memory.
constexpr size_t kCopyBuffer = 0x500000;
constexpr const char* kProducer = "Brenhaven PDF Maker 1.0";
// Ten digits is all a cross-reference entry holds.
constexpr uint64_t kMaxOffset = 9999999999ULL;

// The sRGB profile is compressed once per process and reused by later jobs. compressBound gives
// the worst-case size, compress2 replaces it with the real one, and the string is cut to that. An
// empty string means compression failed; it is kept as well, and WriteProfile turns it into an
// error.
const std::string& CompressedProfile() {
    static const std::string data = [] {
        auto profile = pdfwriter::SrgbProfile();
        uLongf size = compressBound(profile.size());
        std::string out(size, '\0');
        if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, profile.data(), profile.size(),
                      Z_BEST_COMPRESSION) != Z_OK)
            return std::string();
        out.resize(size);
        return out;
    }();
    return data;
}

struct Guid {
    uint8_t bytes[16];
};

// Fills 16 bytes from four 32-bit random values, then fixes the version and variant bits. A byte 6
// of F7 becomes 47 (version 4), and a byte 8 of C3 becomes 83.
Guid NewGuid() {
    std::random_device rd;
    Guid g{};
    for (int i = 0; i < 16; i += 4) {
        const uint32_t r = rd();
        std::memcpy(g.bytes + i, &r, 4);
    }
    g.bytes[6] = static_cast<uint8_t>((g.bytes[6] & 0x0F) | 0x40);  // random-number GUID
    g.bytes[8] = static_cast<uint8_t>((g.bytes[8] & 0x3F) | 0x80);
    return g;
}

// The first three groups upper, lower, upper as the trailer /ID and the XMP ids have them.
std::string FormatGuid(const Guid& g, bool dashed) {
    static constexpr char kUpper[] = "0123456789ABCDEF";
    static constexpr char kLower[] = "0123456789abcdef";
    bool zero = true;
    for (uint8_t b : g.bytes) zero = zero && b == 0;
    // Without dashes an all-zero GUID gives an empty string, while the dashed form is written out
    // in full.
    if (zero && !dashed) return std::string();
    std::string s;
    for (int i = 0; i < 16; ++i) {
        if (dashed && (i == 4 || i == 6 || i == 8 || i == 10)) s += '-';
        const char* digits = (i == 6 || i == 7) ? kLower : kUpper;
        s += digits[g.bytes[i] >> 4];
        s += digits[g.bytes[i] & 0xF];
    }
    return s;
}

// Repeats short and interrupted reads until size bytes have arrived or the file ends. End of file
// is not an error: the result is true with got below size, so callers must look at got. On false,
// errno still holds the reason from read.
bool ReadFull(int fd, uint8_t* data, size_t size, size_t& got) {
    got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return true;
}

// The texts follow the file's path and a space in the error message, so each one begins with a
// verb.
const char* ScanProblem(JpegScanner::Status status) {
    switch (status) {
        case JpegScanner::Status::NotJpeg:
            return "is not a JPEG file";
        case JpegScanner::Status::Corrupt:
            return "is a damaged or truncated JPEG file";
        case JpegScanner::Status::Unsupported:
            return "uses a JPEG coding that PDF does not support (lossless, hierarchical or "
                   "arithmetic)";
        default:
            return "cannot be read";
    }
}

// Owns the descriptor and closes it on every return path of WriteImage. A negative value means
// that open failed and there is nothing to close.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

CPDFConverterApp& CPDFConverterApp::Instance() {
    static CPDFConverterApp app;
    return app;
}

// Discards an unfinished file of the previous job and puts each field back to its default,
// including the stop flag. The three zero offsets reserve objects 1 to 3, so the first object
// numbered by BeginObject() is 4.
void CPDFConverterApp::Reset() {
    m_file.Discard();
    m_outputPath.clear();
    m_version = 5;
    m_flag = 0;
    m_header = "%PDF-1.4";
    m_xrefPosition = 0;
    m_producer = kProducer;
    m_creatorTool = kProducer;
    m_metadata = {};
    m_metadata[8] = "application/pdf";
    m_xmpDate.clear();
    m_infoDate.clear();
    m_xmp.clear();
    m_dublinCore.clear();
    m_continue.store(1);
    m_iccDataSize = 0;
    m_callback = nullptr;
    m_callbackUser = nullptr;
    m_offsets.assign(3, 0);
    m_images.clear();
    m_contentObjects.clear();
    m_imageObjects.clear();
    m_pageObjects.clear();
    m_iccObject = m_intentObject = m_metadataObject = 0;
    m_made = false;
    m_lastError.clear();
}

// Keeps only the first reason, so a later failure cannot hide the cause. Returns false so that
// callers can write "return Fail(...)".
bool CPDFConverterApp::Fail(const std::string& why) {
    if (m_lastError.empty()) m_lastError = why;
    return false;
}

int CPDFConverterApp::Initialize(const std::string& path, int version, int flag) {
    Reset();
    m_outputPath = path;
    // The comparison is case-sensitive: "a.PDF" becomes "a.PDF.pdf". The length test comes first
    // because size() - 4 would wrap around for shorter paths.
    if (m_outputPath.size() < 4 || m_outputPath.compare(m_outputPath.size() - 4, 4, ".pdf") != 0)
        m_outputPath += ".pdf";
    if (!m_file.Open(m_outputPath)) {
        Fail(m_file.Error());
        return 0;
    }
    // The version code is only stored here; MakeFile rejects unknown codes.
    m_version = version;
    m_flag = flag;
    return 1;
}

void CPDFConverterApp::AddImage(const std::string& jpegPath, int width, int height, int xDpi,
                                int yDpi, int bitsPerComponent) {
    m_images.push_back({jpegPath, width, height, xDpi, yDpi, bitsPerComponent});
}

void CPDFConverterApp::SetMetadata(const std::string& text, int index) {
    // Index 8 is the format, which Reset fixed as "application/pdf", so callers cannot change it.
    if (index < 0 || index >= pdfwriter::kMetadataCount || index == 8) return;
    m_metadata[index] = text;
}

void CPDFConverterApp::SetCreator(const std::string& text) { m_creatorTool = text; }

void CPDFConverterApp::SetCallBack(PDFCallBackProc callback, void* user) {
    m_callback = callback;
    m_callbackUser = user;
}

int CPDFConverterApp::Close() {
    if (!m_file.IsOpen()) return 0;
    m_file.Discard();
    return 1;
}

// Appends an object under the next free number, which equals the length of m_offsets after the
// push. The offset is taken before the header is written because the cross-reference entry must
// point at the number itself. The dictionary is left open: the caller writes ">>" and any stream,
// then calls EndObject.
int CPDFConverterApp::BeginObject() {
    m_offsets.push_back(m_file.Offset());
    const int number = static_cast<int>(m_offsets.size());
    m_file.Write(FormatInt(number) + " 0 obj\n<<\n");
    return number;
}

// Writes one of the reserved objects by filling its existing slot; object 2 uses m_offsets[1]. The
// number must lie between 1 and the length of m_offsets.
void CPDFConverterApp::BeginObject(int number) {
    m_offsets[number - 1] = m_file.Offset();
    m_file.Write(FormatInt(number) + " 0 obj\n<<\n");
}

void CPDFConverterApp::EndObject() { m_file.Write("endobj\n"); }

std::string CPDFConverterApp::DublinCoreCreator() const {
    return m_metadata[1].empty() ? m_creatorTool : m_metadata[1];
}

int CPDFConverterApp::MakeFile() {
    m_lastError.clear();
    if (!m_file.IsOpen()) {
        Fail(m_made ? "the file was already made" : "no job was started");
        return 0;
    }
    // Set before the work starts, so a job gets one attempt: a failure discards the file, and
    // another call then stops at the check above until Initialize begins a new job.
    m_made = true;
    // The lambda gives all steps one exit, so the cleanup below runs whichever step fails.
    bool ok = [&] {
        switch (m_version) {
            case 0:
            case 4:
            case 5:
                m_header = "%PDF-1.4";
                break;
            case 1:
                m_header = "%PDF-1.5";
                break;
            case 2:
                m_header = "%PDF-1.6";
                break;
            case 3:
                m_header = "%PDF-1.7";
                break;
            default:
                return Fail("unknown PDF version code " + FormatInt(m_version));
        }
        // A PDF without pages cannot be opened by readers.
        if (m_images.empty()) return Fail("there are no pages");
        for (const ImageEntry& image : m_images) {
            if (image.width <= 0 || image.height <= 0 || image.xDpi <= 0 || image.yDpi <= 0)
                return Fail(image.path + ": the pixel size and the DPIs must be positive");
        }

        // One clock reading, so the Info and XMP dates cannot disagree.
        const std::time_t now = std::time(nullptr);
        // The time is broken down as UTC, which is why both formats carry a zero offset. tm_year
        // counts from 1900 and tm_mon from 0.
        std::tm utc{};
        gmtime_r(&now, &utc);
        char date[64];
        std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", utc.tm_year + 1900,
                      utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
        m_xmpDate = date;
        std::snprintf(date, sizeof date, "%04d%02d%02d%02d%02d%02d+00'00'", utc.tm_year + 1900,
                      utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
        m_infoDate = date;

        m_file.Write(m_header + "\n");
        // A comment line of four bytes above 127 marks the file as binary for programs that would
        // otherwise treat it as text.
        m_file.Write("%\xE2\xE3\xCF\xD3\n");
        if (!WriteProfile()) return false;
        WriteOutputIntent();

        std::vector<uint8_t> buffer(kCopyBuffer);
        // Write errors are checked before the callback, so it hears only of pages that went
        // through without one. The stop flag is read after it, so a callback may itself call
        // PDFStop; a stop during the last page still fails the job. Relaxed order is enough
        // because the flag guards no other data.
        for (size_t i = 0; i < m_images.size(); ++i) {
            if (!WritePage(i, buffer)) return false;
            if (m_file.Failed()) return Fail(m_file.Error());
            if (m_callback) m_callback(m_callbackUser, static_cast<int>(i));
            if (m_continue.load(std::memory_order_relaxed) == 0) return Fail("the job was stopped");
        }
        // The catalog needs the metadata object's number, and the trailer needs the offsets of all
        // objects, so it comes last. Write errors are sticky, so one check after these steps
        // covers them all.
        WriteMetadata();
        WritePagesTree();
        WriteCatalog();
        WriteInfo();
        WriteTrailer();
        if (m_file.Failed()) return Fail(m_file.Error());
        // With the whole file within the limit, each offset fits its ten digits. A larger one
        // would print eleven and shift the fixed-width table.
        if (m_file.Offset() > kMaxOffset) return Fail("the PDF would exceed 9,999,999,999 bytes");
        return true;
    }();
    if (ok && !m_file.Commit()) ok = Fail(m_file.Error());
    if (!ok) {
        m_file.Discard();
        return 0;
    }
    return 1;
}

bool CPDFConverterApp::WriteProfile() {
    const std::string& data = CompressedProfile();
    if (data.empty()) return Fail("the colour profile could not be prepared");
    m_iccDataSize = static_cast<int>(data.size());
    m_iccObject = BeginObject();
    // /Length counts the compressed bytes only, not the line break before endstream. /N 3 is the
    // number of colour components in the profile.
    m_file.Write("/Filter\n/FlateDecode\n/Length " + FormatInt(m_iccDataSize) + "\n/N 3\n>>\n");
    m_file.Write("stream\n");
    m_file.Write(data);
    m_file.Write("\nendstream\n");
    EndObject();
    return true;
}

// Refers to the profile by number, so WriteProfile must have run before.
void CPDFConverterApp::WriteOutputIntent() {
    m_intentObject = BeginObject();
    m_file.Write(
        "/Type\n/OutputIntent\n/S\n/GTS_PDFA1\n/OutputCondition (sRGB IEC61966-2.1)\n"
        "/OutputConditionIdentifier (sRGB IEC61966-2.1)\n/Info (sRGB IEC61966-2.1)\n"
        "/DestOutputProfile " +
        FormatInt(m_iccObject) + " 0 R\n>>\n");
    EndObject();
}

// Writes three objects per page: content, image, page. After profile 4 and intent 5, the first
// page uses 6, 7 and 8, the second 9, 10 and 11.
bool CPDFConverterApp::WritePage(size_t index, std::vector<uint8_t>& buffer) {
    const ImageEntry& image = m_images[index];
    // Converts pixels to points at 72 per inch: 1700 pixels at 200 DPI give 612. Multiplying by
    // 72.0 keeps the arithmetic in double, and the result is then narrowed to float, so 2480
    // pixels at 300 DPI print as 595.200012.
    const float w = static_cast<float>(image.width * 72.0 / image.xDpi);
    const float h = static_cast<float>(image.height * 72.0 / image.yDpi);
    const std::string ws = FormatFixed6(w);
    const std::string hs = FormatFixed6(h);

    // PDF draws an image into a unit square, so the matrix scales it to the page. The same two
    // strings go into the MediaBox, which makes the image fill the page exactly.
    const std::string content = "q\n" + ws + " 0 0 " + hs + " 0 0 cm\n/Im0 Do\nQ\n";
    const int contentObject = BeginObject();
    m_file.Write("/Length " + FormatInt(static_cast<long long>(content.size())) + "\n>>\n");
    m_file.Write("stream\n" + content + "\nendstream\n");
    EndObject();
    m_contentObjects.push_back(contentObject);

    const int imageObject = BeginObject();
    m_imageObjects.push_back(imageObject);
    bool grey = false;
    if (!WriteImage(image, buffer, grey)) return false;

    const int pageObject = BeginObject();
    m_pageObjects.push_back(pageObject);
    m_file.Write("/Type\n/Page\n/MediaBox [0 0 " + ws + " " + hs +
                 "]\n/Resources <<\n/XObject <<\n/Im0 " + FormatInt(imageObject) +
                 " 0 R\n>>\n/ProcSet[/PDF/" + (grey ? "ImageB" : "ImageC") + "]\n>>\n/Contents [" +
                 FormatInt(contentObject) + " 0 R]\n/Parent " + FormatInt(kPagesObject) +
                 " 0 R\n>>\n");
    EndObject();
    return true;
}

bool CPDFConverterApp::WriteImage(const ImageEntry& image, std::vector<uint8_t>& buffer,
                                  bool& grey) {
    // Non-blocking so that a FIFO given as a page cannot hang the job; regular files ignore it.
    Fd fd(::open(image.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return Fail(image.path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Fail(image.path + ": not a regular file");
    // The size is fixed here because /Length is written before the data; the copy must then
    // deliver exactly this many bytes.
    const uint64_t size = static_cast<uint64_t>(st.st_size);

    // The image dictionary comes before the data and needs the frame header, which usually
    // sits in the first piece; when it does not, the file is read twice.
    JpegScanner scanner;
    uint8_t tail[2] = {};
    // Checks for the JPEG end marker FF D9 in the last two bytes. pread leaves the file position
    // alone, so reading still starts at byte 0, and the size test keeps size - 2 from wrapping.
    const bool endsWithEoi = size >= 4 &&
                             ::pread(fd.get(), tail, 2, static_cast<off_t>(size - 2)) == 2 &&
                             tail[0] == 0xFF && tail[1] == 0xD9;
    if (endsWithEoi) scanner.TrustEndMarker();
    uint64_t remaining = size;
    size_t got = 0;
    // Reads the next piece, never past the length that goes into the dictionary.
    auto readPiece = [&] {
        // A 12 MiB file comes in pieces of 5, 5 and 2 MiB.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, buffer.size()));
        if (!ReadFull(fd.get(), buffer.data(), want, got)) return false;
        remaining -= got;
        scanner.Feed(buffer.data(), got);
        return true;
    };
    bool reread = false;
    if (!readPiece()) return Fail(image.path + ": " + std::strerror(errno));
    // Reads on until the frame header is found, overwriting the buffer each time; reread records
    // that it no longer holds the start of the file. A got of 0 ends the loop if the file became
    // shorter.
    while (!scanner.HasFrame() && scanner.CurrentStatus() == JpegScanner::Status::NeedMore &&
           remaining > 0 && got > 0) {
        reread = true;
        if (!readPiece()) return Fail(image.path + ": " + std::strerror(errno));
    }
    if (!scanner.HasFrame()) {
        // NeedMore at this point means the data ran out, so Finish supplies the final verdict for
        // the message.
        const auto status = scanner.CurrentStatus() == JpegScanner::Status::NeedMore
                                ? scanner.Finish()
                                : scanner.CurrentStatus();
        return Fail(image.path + " " + ScanProblem(status));
    }
    const pdfwriter::JpegInfo info = scanner.Info();
    if (info.components == 4)
        return Fail(image.path + " is a CMYK JPEG; only grey and RGB pages are supported");
    if (info.components != 1 && info.components != 3)
        return Fail(image.path + " has " + FormatInt(info.components) + " colour components");
    if (info.precision != 8)
        return Fail(image.path + " has " + FormatInt(info.precision) + " bits per sample");
    grey = info.components == 1;

    // Size and colour space come from the JPEG itself: a dictionary that disagreed with the
    // data would make an unreadable image.
    m_file.Write("/Type\n/XObject\n/Subtype\n/Image\n/Width " + FormatInt(info.width) +
                 "\n/Height " + FormatInt(info.height) + "\n/BitsPerComponent " +
                 FormatInt(info.precision) + "\n/ColorSpace\n" +
                 (grey ? "/DeviceGray" : "/DeviceRGB") + "\n/XDPI " + FormatInt(image.xDpi) +
                 "\n/YDPI " + FormatInt(image.yDpi) + "\n/Filter\n/DCTDecode\n/Length " +
                 FormatInt(static_cast<long long>(size)) + "\n>>\n");
    m_file.Write("stream\n");

    uint64_t copied = 0;
    // Goes back to byte 0 with a fresh scanner, so that it sees the data once and in order.
    // Without a reread the first piece is still in the buffer and needs no second read.
    if (reread) {
        if (::lseek(fd.get(), 0, SEEK_SET) != 0) return Fail(image.path + ": cannot re-read");
        scanner = JpegScanner();
        if (endsWithEoi) scanner.TrustEndMarker();
        remaining = size;
        if (!readPiece()) return Fail(image.path + ": " + std::strerror(errno));
    }
    // The buffer already holds the first piece, so each round writes before it reads. Complete is
    // accepted as well as NeedMore, because bytes after the image's end still count towards
    // /Length and must be copied.
    for (;;) {
        if (scanner.CurrentStatus() != JpegScanner::Status::NeedMore &&
            scanner.CurrentStatus() != JpegScanner::Status::Complete)
            return Fail(image.path + " " + ScanProblem(scanner.CurrentStatus()));
        m_file.WriteBlock(buffer.data(), got);
        if (m_file.Failed()) return Fail(m_file.Error());
        copied += got;
        if (remaining == 0 || got == 0) break;
        if (!readPiece()) return Fail(image.path + ": " + std::strerror(errno));
    }
    // A file that shrank ends with got at 0 and copied below size. Bytes appended meanwhile are
    // not read.
    if (copied != size) return Fail(image.path + " changed while it was being copied");
    // Catches an image that stops early. Its data is already in the temporary file by then, but
    // MakeFile discards that on failure.
    if (scanner.Finish() != JpegScanner::Status::Complete)
        return Fail(image.path + " " + ScanProblem(scanner.Finish()));
    m_file.Write("\nendstream\n");
    EndObject();
    return true;
}

void CPDFConverterApp::WriteMetadata() {
    pdfwriter::XmpFields fields;
    fields.dublinCore = m_metadata;
    // Only the copy gets the fallback creator; m_metadata stays as it was, so WriteInfo still
    // leaves out /Author when none was given.
    fields.dublinCore[1] = DublinCoreCreator();
    fields.creatorTool = m_creatorTool;
    fields.producer = m_producer;
    fields.date = m_xmpDate;
    fields.documentId = "uuid:" + FormatGuid(NewGuid(), true);
    fields.instanceId = "uuid:" + FormatGuid(NewGuid(), true);
    m_dublinCore = pdfwriter::BuildDublinCore(fields.dublinCore);
    m_xmp = pdfwriter::BuildXmpPacket(fields);
    // The packet is embedded as UTF-16LE, so /Length must be taken from the converted bytes, not
    // from m_xmp.
    const std::string packet = pdfwriter::Utf8ToUtf16LeBytes(m_xmp);

    m_metadataObject = BeginObject();
    m_file.Write("/Type\n/Metadata\n/Subtype\n/XML\n/Length " +
                 FormatInt(static_cast<long long>(packet.size())) + "\n>>\n");
    m_file.Write("stream\n");
    m_file.Write(packet);
    m_file.Write("\nendstream\n");
    EndObject();
}

// Lists the pages in the order they were added; two pages give "8 0 R 11 0 R" and a count of 2.
void CPDFConverterApp::WritePagesTree() {
    BeginObject(kPagesObject);
    std::string kids;
    for (size_t i = 0; i < m_pageObjects.size(); ++i) {
        if (i) kids += ' ';
        kids += FormatInt(m_pageObjects[i]) + " 0 R";
    }
    m_file.Write("/Type\n/Pages\n/Kids [" + kids + "]\n/Count " +
                 FormatInt(static_cast<long long>(m_pageObjects.size())) + "\n>>\n");
    EndObject();
}

// Needs the numbers set by WriteOutputIntent and WriteMetadata, so both must have run.
void CPDFConverterApp::WriteCatalog() {
    BeginObject(kCatalogObject);
    m_file.Write("/Type\n/Catalog\n/Pages " + FormatInt(kPagesObject) + " 0 R\n/OutputIntents [" +
                 FormatInt(m_intentObject) + " 0 R]\n/Metadata " + FormatInt(m_metadataObject) +
                 " 0 R\n>>\n");
    EndObject();
}

void CPDFConverterApp::WriteInfo() {
    using pdfwriter::PdfTextString;
    BeginObject(kInfoObject);
    // PdfTextString brings its own delimiters, so no space is needed after the key. Both dates
    // come from the same clock reading.
    std::string info = "/Creator" + PdfTextString(m_creatorTool) + "\n/Producer" +
                       PdfTextString(m_producer) + "\n/CreationDate(D:" + m_infoDate +
                       ")\n/ModDate(D:" + m_infoDate + ")\n";
    // Entries that PDF/A requires to match the XMP, written only when the job has them.
    if (!m_metadata[0].empty()) info += "/Title" + PdfTextString(m_metadata[0]) + "\n";
    if (!m_metadata[1].empty()) info += "/Author" + PdfTextString(m_metadata[1]) + "\n";
    // /Subject takes index 3, the description, because PDF/A pairs it with dc:description and not
    // with dc:subject.
    if (!m_metadata[3].empty()) info += "/Subject" + PdfTextString(m_metadata[3]) + "\n";
    m_file.Write(info + ">>\n");
    EndObject();
}

// The table has one 20-byte entry per object in number order, after the free entry for object 0,
// so objects 1 to 3 must have been written by now. Two pages make 12 objects and a count of 13.
// The profile, after 15 bytes of header, gets "0000000015 00000 n". startxref gives the position
// taken before the table was written.
void CPDFConverterApp::WriteTrailer() {
    m_xrefPosition = m_file.Offset();
    const std::string count = FormatInt(static_cast<long long>(m_offsets.size()) + 1);
    std::string xref = "xref\n0 " + count + "\n0000000000 65535 f \n";
    xref.reserve(xref.size() + m_offsets.size() * 20);
    for (uint64_t offset : m_offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                      static_cast<unsigned long long>(offset));
        xref += entry;
    }
    m_file.Write(xref);
    m_file.Write("trailer\n<<\n/Size " + count + "\n/ID [<" + FormatGuid(NewGuid(), false) + "> <" +
                 FormatGuid(NewGuid(), false) + ">]\n/Root " + FormatInt(kCatalogObject) +
                 " 0 R\n/Info " + FormatInt(kInfoObject) + " 0 R\n>>\n");
    m_file.Write("startxref\n" + FormatInt(static_cast<long long>(m_xrefPosition)) + "\n%%EOF\n");
}
