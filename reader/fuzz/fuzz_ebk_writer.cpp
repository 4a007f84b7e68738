// The package's ebk text from any book: a text layer of any objects, media items of any names
// (long ones included, as a book's media name or a web service's answer may be) and any
// metadata. Whatever the book holds, the text must be well-formed XML with one element for
// each media item of the pages written, and its legacy bytes must be made.
#include <fuzzer/FuzzedDataProvider.h>
#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "reader/document/fake/fake_document.h"
#include "reader/export/ebk_writer.h"

namespace {

class Book : public FakeDocument {
public:
    explicit Book(int pages) : FakeDocument(pages) {}
    std::u16string meta;
    int GetXmlMetaData(std::u16string& out) const override {
        out = meta;
        return static_cast<int>(out.size());
    }
};

// A name, an address or a text, repeated so that short inputs reach the lengths of real ones.
std::string LongText(FuzzedDataProvider& in) {
    const std::string part = in.ConsumeRandomLengthString(256);
    const int times = in.ConsumeIntegralInRange(1, 80);
    std::string out;
    for (int i = 0; i < times; ++i) out += part;
    return out;
}

int CountElements(const pugi::xml_node& node) {
    int count = 0;
    for (pugi::xml_node child : node.children()) {
        const std::string name = child.name();
        if (name == "movie" || name == "flash" || name == "a") ++count;
        count += CountElements(child);
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = [] {
        platform::SetLegacyCodePage("CP949");
        return true;
    }();
    (void)once;
    FuzzedDataProvider in(data, size);
    const int pages = in.ConsumeIntegralInRange(1, 4);
    Book book(pages);
    book.SetTitle(in.ConsumeRandomLengthString(64));
    const std::string meta = in.ConsumeBool() ? LongText(in) : "";
    book.meta = platform::Utf8ToUtf16(meta);

    std::vector<tagMediaObject> items(in.ConsumeIntegralInRange(0, 4));
    for (tagMediaObject& item : items) {
        item.page = in.ConsumeIntegralInRange(-1, pages);
        item.left = in.ConsumeIntegralInRange(-30000, 30000);
        item.top = in.ConsumeIntegralInRange(-30000, 30000);
        item.right = in.ConsumeIntegralInRange(-30000, 30000);
        item.bottom = in.ConsumeIntegralInRange(-30000, 30000);
        item.name = LongText(in);
    }
    std::vector<tagMediaObject*> media;
    for (tagMediaObject& item : items) media.push_back(&item);

    if (in.ConsumeBool()) {
        std::vector<tagTEXT_PAGEOBJECT> layer(static_cast<size_t>(pages));
        for (tagTEXT_PAGEOBJECT& page : layer) {
            tagTEXT_BLOCK block;
            const int count = in.ConsumeIntegralInRange(0, 64);
            for (int i = 0; i < count; ++i) {
                tagTEXT_OBJDATA object;
                object.flags = in.ConsumeIntegral<uint8_t>();
                object.code = in.ConsumeIntegral<uint16_t>();
                block.objects.push_back(object);
            }
            block.objectCount = static_cast<int32_t>(block.objects.size());
            if (!block.objects.empty()) {
                page.blocks.push_back(block);
                page.blockCount = 1;
            }
        }
        book.SetTextLayer(layer, {});
    }

    CEbkWriter writer;
    writer.SetDocument(&book);
    writer.SetCover(in.ConsumeBool());
    writer.SetLargestSide(in.ConsumeIntegralInRange(0, 4000));
    writer.SetMediaList(&media);
    int expected = 0;
    for (int page = 1; page <= pages; ++page) {
        if (in.ConsumeBool()) continue;
        writer.AddPage(page);
        for (const tagMediaObject& item : items)
            if (item.page == page - 1) ++expected;
    }
    writer.Finish();
    if (!writer.BuildBook()) __builtin_trap();
    pugi::xml_document doc;
    if (!doc.load_string(writer.Text().c_str())) __builtin_trap();
    // The media elements of the pages written are in the contents, when the book has them.
    if (book.HasTextLayer() && CountElements(doc.child("book").child("contents")) != expected) __builtin_trap();
    (void)CEbkWriter::ToLegacy(writer.Text());
    return 0;
}
