// kvrdump: what the document library sees in a book.
//   kvrdump BOOK                                     prints the parsed records as JSON
//   kvrdump BOOK --render PAGE --width W --out FILE.png
//                                                       renders page PAGE (0-based) W pixels
//                                                       wide through the decode manager
// BOOK is a local path or an http address.
#include <nlohmann/json.hpp>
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

using Json = nlohmann::ordered_json;

// Book texts are not checked on the way in: a title may hold a lone UTF-16 surrogate, whose
// conversion is not UTF-8. Replacing such bytes keeps the output valid JSON.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string RecordsJson(CLBFObject& doc) {
    const tagLBF& lbf = doc.GetRecord();
    Json j;
    j["version"] = lbf.versionString;
    j["documentId"] = lbf.documentId;
    j["pageCount"] = doc.GetTotalPage();
    Json pages = Json::array();
    for (int k = 0; k < doc.GetTotalPage(); ++k) {
        const int64_t begin = doc.GetPageOffset(static_cast<unsigned>(k), 0);
        const int64_t end = doc.GetPageOffset(static_cast<unsigned>(k) + 1, 0);
        const tagSIZE size = doc.GetImageSize(k, 1);
        pages.push_back({{"index", k}, {"bytes", end - begin}, {"width", size.cx}, {"height", size.cy}});
    }
    j["pages"] = std::move(pages);
    j["title"] = MetadataTitle(doc);
    Json contents = Json::array();
    for (const tagTOCInfo& t : doc.GetTOCInfo())
        contents.push_back({{"level", t.level}, {"title", U8(t.title)}, {"target", U8(t.target)}});
    j["contents"] = std::move(contents);
    Json links = Json::array();
    for (const tagLinkInfo& l : doc.GetLinkInfo())
        links.push_back({{"name", U8(l.name)}, {"target", U8(l.target)}, {"page", l.page}, {"x", l.x},
                         {"y", l.y}, {"width", l.width}, {"height", l.height}});
    j["links"] = std::move(links);
    Json anchors = Json::array();
    for (const tagAnchorInfo& a : doc.GetAnchorInfo())
        anchors.push_back({{"name", U8(a.name)}, {"page", a.page}, {"x", a.x}, {"y", a.y}});
    j["anchors"] = std::move(anchors);
    Json media = Json::array();
    for (const tagMultimediaInfo& m : doc.GetMultimediaInfo())
        media.push_back({{"name", U8(m.name)}, {"page", m.page}, {"x", m.x}, {"y", m.y},
                         {"width", m.width}, {"height", m.height}, {"size", m.size}});
    j["media"] = std::move(media);
    j["annotations"] = {{"bookmarks", doc.GetAnnotationCnt(ANNOT_BOOKMARK)},
                        {"scribbles", doc.GetAnnotationCnt(ANNOT_SCRIBBLE)},
                        {"lightPens", doc.GetAnnotationCnt(ANNOT_LIGHTPEN)},
                        {"lines", doc.GetAnnotationCnt(ANNOT_LINE)},
                        {"memos", doc.GetAnnotationCnt(ANNOT_MEMO)}};
    return Dump(j);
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
            const Json done = {{"page", r.page}, {"width", image.width()}, {"height", image.height()},
                               {"out", r.out}};
            std::printf("%s\n", Dump(done).c_str());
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
