// kvrdump: what the document library sees in a book.
//   kvrdump BOOK                                     prints the parsed records as JSON
//   kvrdump BOOK --render PAGE --width W --out FILE.png
//                                                       renders page PAGE (0-based) W pixels
//                                                       wide through the decode manager
// BOOK is a local path or an http address.
#include <pugixml.hpp>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "doclib/decode_mgr.h"
#include "doclib/lbf_object.h"
#include "doclib/lbf_page.h"
#include "doclib/services.h"
#include "doclib/web_lbf_object.h"
#include "gfx/codec.h"
#include "platform/encoding.h"
#include "testing/kvrdump/json_writer.h"

namespace {

std::string U8(const std::u16string& text) {
    return platform::Utf16ToUtf8(std::u16string(StoredName(text)));
}

// The first dc:title of the metadata, empty when there is none.
std::string MetadataTitle(const CLBFObject& doc) {
    std::u16string xml;
    if (doc.GetXmlMetaData(xml) <= 0) return std::string();
    pugi::xml_document parsed;
    const std::string utf8 = platform::Utf16ToUtf8(xml);
    if (!parsed.load_buffer(utf8.data(), utf8.size())) return std::string();
    pugi::xpath_node title = parsed.select_node("//*[local-name()='title']");
    return title ? title.node().text().get() : std::string();
}

std::string RecordsJson(CLBFObject& doc) {
    kvrdump::JsonWriter j;
    const tagLBF& lbf = doc.GetRecord();
    j.BeginObject();
    j.Key("version").String(lbf.versionString);
    j.Key("documentId").String(lbf.documentId);
    j.Key("pageCount").Number(static_cast<int64_t>(doc.GetTotalPage()));
    j.Key("pages").BeginArray();
    for (int k = 0; k < doc.GetTotalPage(); ++k) {
        const int64_t begin = doc.GetPageOffset(static_cast<unsigned>(k), 0);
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
    j.Key("bookmarks").Number(static_cast<int64_t>(doc.GetAnnotationCnt(ANNOT_BOOKMARK)));
    j.Key("scribbles").Number(static_cast<int64_t>(doc.GetAnnotationCnt(ANNOT_SCRIBBLE)));
    j.Key("lightPens").Number(static_cast<int64_t>(doc.GetAnnotationCnt(ANNOT_LIGHTPEN)));
    j.Key("lines").Number(static_cast<int64_t>(doc.GetAnnotationCnt(ANNOT_LINE)));
    j.Key("memos").Number(static_cast<int64_t>(doc.GetAnnotationCnt(ANNOT_MEMO)));
    j.EndObject();
    j.EndObject();
    return j.Text();
}

int Usage() {
    std::fprintf(stderr, "usage: kvrdump BOOK [--render PAGE --width W --out FILE.png]\n");
    return 2;
}

bool ParseInt(const char* text, long low, long high, int& out) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < low || value > high) return false;
    out = static_cast<int>(value);
    return true;
}

// The picture is for looking at and comparing: a light compression keeps the tool's time the
// library's, not zlib's.
gfx::EncodeOptions FastPng() {
    gfx::EncodeOptions options;
    options.png_level = 1;
    return options;
}

struct RenderRequest {
    bool wanted = false;
    int page = -1;
    int width = 0;
    std::string out;
};

// Renders the page the way the reader gets a whole page for printing or export: a
// synchronous decode through the decode manager, at the page's own aspect ratio.
int Render(const std::shared_ptr<CLBFObject>& doc, const std::string& book, const RenderRequest& r) {
    if (r.page >= doc->GetTotalPage()) {
        std::fprintf(stderr, "kvrdump: %s: no page %d (the book has %d)\n", book.c_str(), r.page,
                     doc->GetTotalPage());
        return 1;
    }
    const tagSIZE size = doc->GetImageSize(r.page, 1);
    auto pages = std::make_shared<CLBFPage>();
    pages->Init(static_cast<unsigned>(doc->GetTotalPage()));
    int status = 0;
    {
        CDecodeMgr mgr(doc, pages);
        int height = 0;
        if (size.cx > 0 && size.cy > 0) height = static_cast<int>(static_cast<int64_t>(r.width) * size.cy / size.cx);
        gfx::Image image = mgr.GetDecodedImage(r.page, GRect(0, 0, r.width, std::max(1, height)));
        if (image.empty() || height <= 0) {
            // Without a recorded size the page's own aspect comes from the decoded image.
            gfx::Image own = mgr.GetDecodedImage(r.page, GRect());
            if (!own.empty() && own.width() > 0) {
                height = std::max(1, static_cast<int>(static_cast<int64_t>(r.width) * own.height() / own.width()));
                image = mgr.GetDecodedImage(r.page, GRect(0, 0, r.width, height));
            }
        }
        if (image.empty()) {
            std::fprintf(stderr, "kvrdump: %s: page %d does not decode\n", book.c_str(), r.page);
            status = 1;
        } else if (gfx::Status written = gfx::write_file(image, r.out, gfx::ImageFormat::Png, FastPng());
                   !written.ok()) {
            std::fprintf(stderr, "kvrdump: %s: %s\n", r.out.c_str(), written.error().message.c_str());
            status = 1;
        } else {
            std::printf("{\"page\":%d,\"width\":%d,\"height\":%d,\"out\":\"%s\"}\n", r.page, image.width(),
                        image.height(), kvrdump::JsonEscape(r.out).c_str());
        }
        pages->Stop(1);
        doc->Stop();
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    RenderRequest render;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return Usage();
        const char* value = argv[++i];
        if (option == "--render") {
            render.wanted = true;
            if (!ParseInt(value, 0, 65535, render.page)) return Usage();
        } else if (option == "--width") {
            if (!ParseInt(value, 1, 10000, render.width)) return Usage();
        } else if (option == "--out") {
            render.out = value;
        } else {
            return Usage();
        }
    }
    if (render.wanted != (render.width > 0) || render.wanted != !render.out.empty()) return Usage();

    SetLogConsoleEcho(false);  // standard output carries the JSON only
    std::string failure;
    SetLibraryMessageSink([&failure](const LibraryMessage& m) { failure = m.text; });
    const std::string book = argv[1];
    const bool web = book.rfind("http://", 0) == 0 || book.rfind("https://", 0) == 0;
    if (!web) {
        // Said apart from a damaged book: a path that names nothing, or a folder.
        struct stat st {};
        if (::stat(book.c_str(), &st) != 0) {
            std::fprintf(stderr, "kvrdump: %s: %s\n", book.c_str(),
                         errno == ENOENT ? "no such file" : std::strerror(errno));
            return 1;
        }
        if (S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "kvrdump: %s: is a folder, not a book\n", book.c_str());
            return 1;
        }
    }
    std::shared_ptr<CLBFObject> doc = web ? std::make_shared<CWEBLBFObject>() : std::make_shared<CLBFObject>(0);
    doc->SetOpenPause(0);
    if (!doc->Open(argv[1])) {
        std::fprintf(stderr, "kvrdump: %s: %s\n", argv[1], failure.empty() ? "cannot open" : failure.c_str());
        return 1;
    }
    if (render.wanted) return Render(doc, book, render);
    std::printf("%s\n", RecordsJson(*doc).c_str());
    return 0;
}
