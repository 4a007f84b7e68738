// kvrinspect: what the document library sees in a book.
//   kvrinspect BOOK                  prints the parsed records as JSON
// BOOK is a local path.
#include <pugixml.hpp>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "doclib/lbf_object.h"
#include "platform/encoding.h"
#include "testing/kvrinspect/json_writer.h"

namespace {

std::string U8(const std::u16string& text) {
    // Stored texts can count a closing zero character in their length, and an empty contents
    // target may be nothing but that zero. Cutting it here keeps it out of the JSON; zeros inside
    // a text stay.
    std::u16string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == u'\0') trimmed.pop_back();
    return platform::Utf16ToUtf8(trimmed);
}

// The first dc:title of the metadata, empty when there is none.
std::string MetadataTitle(const CLBFObject& doc) {
    std::u16string xml;
    // A result of zero or less is taken as no metadata, and the title is then printed as an empty
    // string, the same as for XML that does not parse.
    if (doc.GetXmlMetaData(xml) <= 0) return std::string();
    pugi::xml_document parsed;
    const std::string utf8 = platform::Utf16ToUtf8(xml);
    if (!parsed.load_buffer(utf8.data(), utf8.size())) return std::string();
    // Matching on the local name finds the title whatever prefix the file binds to the namespace,
    // which a search for "dc:title" would not.
    pugi::xpath_node title = parsed.select_node("//*[local-name()='title']");
    // text().get() points into the parsed document, so the text is copied into the returned string
    // before that document is destroyed.
    return title ? title.node().text().get() : std::string();
}

// Expects a book that is already open. The whole text is built in memory, and each Begin call must
// be matched by its End in the right order for the JSON to nest properly.
std::string RecordsJson(CLBFObject& doc) {
    kvrinspect::JsonWriter j;
    const tagLBF& lbf = doc.GetRecord();
    j.BeginObject();
    j.Key("version").String(lbf.versionString);
    j.Key("documentId").String(lbf.documentId);
    j.Key("pageCount").Number(static_cast<int64_t>(doc.GetTotalPage()));
    j.Key("pages").BeginArray();
    for (int k = 0; k < doc.GetTotalPage(); ++k) {
        const int64_t begin = doc.GetPageOffset(static_cast<unsigned>(k), 0);
        // A page's size is the distance to the next page's offset. For the last page this asks for
        // one entry past the final page, which is the end offset: 0, 100, 350 gives 100 and 250
        // bytes.
        const int64_t end = doc.GetPageOffset(static_cast<unsigned>(k) + 1, 0);
        const tagSIZE size = doc.GetImageSize(k, 1);
        j.BeginObject();
        j.Key("index").Number(static_cast<int64_t>(k));
        j.Key("bytes").Number(end - begin);
        j.Key("width").Number(static_cast<int64_t>(size.cx));
        j.Key("height").Number(static_cast<int64_t>(size.cy));
        j.EndObject();
    }
    j.EndArray();
    j.Key("title").String(MetadataTitle(doc));
    j.Key("contents").BeginArray();
    for (const tagTOCInfo& t : doc.GetTOCInfo()) {
        j.BeginObject().Key("level").Number(static_cast<int64_t>(t.level));
        j.Key("title").String(U8(t.title)).Key("target").String(U8(t.target)).EndObject();
    }
    j.EndArray();
    j.Key("links").BeginArray();
    for (const tagLinkInfo& l : doc.GetLinkInfo()) {
        j.BeginObject().Key("name").String(U8(l.name)).Key("target").String(U8(l.target));
        j.Key("page").Number(static_cast<int64_t>(l.page)).Key("x").Number(static_cast<int64_t>(l.x));
        j.Key("y").Number(static_cast<int64_t>(l.y)).Key("width").Number(static_cast<int64_t>(l.width));
        j.Key("height").Number(static_cast<int64_t>(l.height)).EndObject();
    }
    j.EndArray();
    j.Key("anchors").BeginArray();
    for (const tagAnchorInfo& a : doc.GetAnchorInfo()) {
        j.BeginObject().Key("name").String(U8(a.name)).Key("page").Number(static_cast<int64_t>(a.page));
        j.Key("x").Number(static_cast<int64_t>(a.x)).Key("y").Number(static_cast<int64_t>(a.y)).EndObject();
    }
    j.EndArray();
    j.Key("media").BeginArray();
    for (const tagMultimediaInfo& m : doc.GetMultimediaInfo()) {
        j.BeginObject().Key("name").String(U8(m.name)).Key("page").Number(static_cast<int64_t>(m.page));
        j.Key("x").Number(static_cast<int64_t>(m.x)).Key("y").Number(static_cast<int64_t>(m.y));
        j.Key("width").Number(static_cast<int64_t>(m.width)).Key("height").Number(static_cast<int64_t>(m.height));
        j.Key("size").Number(static_cast<int64_t>(m.size)).EndObject();
    }
    j.EndArray();
    j.Key("annotations").BeginObject();
    // Annotations appear as counts per kind only, so two books whose notes differ in text or place
    // can print the same here.
    j.Key("bookmarks").Number(static_cast<int64_t>(doc.GetAnnotationCnt(ANNOT_BOOKMARK)));
    j.Key("scribbles").Number(static_cast<int64_t>(doc.GetAnnotationCnt(ANNOT_SCRIBBLE)));
    j.Key("lightPens").Number(static_cast<int64_t>(doc.GetAnnotationCnt(ANNOT_LIGHTPEN)));
    j.Key("lines").Number(static_cast<int64_t>(doc.GetAnnotationCnt(ANNOT_LINE)));
    j.Key("memos").Number(static_cast<int64_t>(doc.GetAnnotationCnt(ANNOT_MEMO)));
    j.EndObject();
    j.EndObject();
    return j.Text();
}

// Exit status 2 marks a wrong call, apart from the 1 given for a book that does not open.
int Usage() {
    std::fprintf(stderr, "usage: kvrinspect BOOK\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return Usage();
    std::string failure;
    // Set before Open so that messages sent while opening are caught. Each message replaces the
    // one before, so the last one is reported. The lambda holds a reference to failure, which is
    // declared before doc and therefore outlives it.
    SetLibraryMessageSink([&failure](const LibraryMessage& m) { failure = m.text; });
    auto doc = std::make_unique<CLBFObject>(0);
    doc->SetOpenPause(0);
    if (!doc->Open(argv[1])) {
        // The library may fail without sending a message, hence the fallback text. Errors go to
        // stderr, which leaves stdout with nothing but JSON.
        std::fprintf(stderr, "kvrinspect: %s: %s\n", argv[1], failure.empty() ? "cannot open" : failure.c_str());
        return 1;
    }
    std::printf("%s\n", RecordsJson(*doc).c_str());
    return 0;
}
