// Any bytes as a book on disk, down the whole local open road: the open (header, marker
// table, every area, the thumbnail-0 probe), page and thumbnail reads, the metadata and the
// text layer inflated and read as reflow text, and the statics that read a book without an
// object. Nothing may read out of bounds, size a buffer from an unchecked field or hang.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "doclib/lbf_object.h"
#include "doclib/services.h"
#include "doclib/text_extract.h"
#include "platform/encoding.h"
#include "platform/file_io.h"

namespace {

// One file per fuzzing process, rewritten for every input.
const std::string& BookPath() {
    static const std::string path = [] {
        char folder[] = "/tmp/fuzz_kvr_open-XXXXXX";
        const char* made = mkdtemp(folder);
        return std::string(made ? made : "/tmp") + "/input.kvr";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetLogConsoleEcho(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = BookPath();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    const bool written = platform::WriteAll(fd, data, size);
    ::close(fd);
    if (!written) return 0;

    CLBFObject doc;
    doc.SetOpenPause(0);
    doc.SetMessageSink([](const LibraryMessage&) {});
    if (doc.Open(path.c_str()) == 1) {
        std::vector<uint8_t> bytes;
        const unsigned pages = static_cast<unsigned>(doc.GetTotalPage());
        for (unsigned k = 0; k <= pages && k < 4; ++k) {
            doc.GetImageFromFile(k, bytes, 0);
            doc.GetImageFromFile(k, bytes, 1);
        }
        std::u16string xml;
        doc.GetXmlMetaData(xml);
        std::vector<uint8_t> inflated;
        if (doc.GetTextData(bytes) &&
            doclib::InflateTextLayer(bytes, doc.GetRecord().textInflatedSize, inflated)) {
            doclib::TextExtractInput input;
            input.data = inflated.data();
            input.size = inflated.size();
            input.pageCount = doc.GetTotalPage();
            input.pageSize = [&doc](int page) { return doc.GetImageSize(page, 1); };
            input.media = &doc.GetRecord().media;
            input.links = &doc.GetRecord().links;
            std::vector<tagTEXT_PAGEOBJECT> textPages;
            std::vector<tagTEXT_OBJDATA*> objects;
            doclib::ExtractReflowText(input, textPages, objects);
        }
    }
    const std::u16string path16 = platform::Utf8ToUtf16(path);
    std::u16string xml;
    CLBFObject::GetMetaDataFromFile(path16, xml);
    std::vector<uint8_t> text;
    int pages = 0;
    CLBFObject::GetTextDataFromFile(path16, text, pages);
    return 0;
}
