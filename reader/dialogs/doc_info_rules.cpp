/*
 * Turns a book's metadata XML, document object and file status into plain strings and optional
 * numbers, so that a dialog has only to show them. FactsOf and ReadFileFacts gather the raw
 * values; MakeGeneralTexts merges them, taking the Dublin Core fields from ReadDublinCore and the
 * size from SizeLine. BuildMetaTree takes the same XML separately and parses it anew. Bad or
 * absent input comes back as empty strings, empty lists or absent optionals, and nothing is kept
 * between calls.
 */
#include "reader/dialogs/doc_info_rules.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <utility>

#include <pugixml.hpp>

#include "platform/encoding.h"
#include "reader/document/viewer_document.h"

namespace {

const std::string kUnknown = "unknown";

// pugixml's parse without document types (the XML comes from the book): no entities beyond
// XML's own are expanded.
bool ParseMetadata(pugi::xml_document& doc, const std::string& xml) {
    if (xml.empty()) return false;
    return static_cast<bool>(doc.load_buffer(xml.data(), xml.size(), pugi::parse_default & ~pugi::parse_doctype));
}

// CDATA sections count as text too, so markup wrapped in one is shown as its literal characters.
bool IsText(const pugi::xml_node& node) {
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// All text under `node`, in document order, walked without recursion (metadata may nest deep).
std::string TextUnder(const pugi::xml_node& node) {
    std::string out;
    pugi::xml_node at = node.first_child();
    // Goes down to a first child, else across to the next sibling, climbing until an ancestor has
    // one; arriving back at `node` ends the walk. In <a>x<b>y</b>z</a> it takes x, enters b for y,
    // climbs to b and crosses to z, giving "xyz".
    while (at) {
        if (IsText(at)) out += at.value();
        if (at.first_child()) {
            at = at.first_child();
            continue;
        }
        while (at && at != node && !at.next_sibling()) at = at.parent();
        if (!at || at == node) break;
        at = at.next_sibling();
    }
    return out;
}

std::string Printf(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// One unit's text: two decimals below 10, one below 100, none otherwise.
std::string UnitText(double value, const char* unit) {
    // The minimum width of 3 adds no blanks here: "1.43", "14.3" and "143" all fill it already.
    const char* format = value < 10 ? "%3.2f" : value < 100 ? "%3.1f" : "%3.0f";
    return Printf(format, value) + unit;
}

}  // namespace

std::string SizeText(long long bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " Byte";
    // Megabytes start at 1000 KB, not 1024, so 1,024,000 bytes is divided by 1,048,576 and reads
    // "0.98MB".
    if (bytes < 1024000) return UnitText(static_cast<double>(bytes) / 1024, "KB");
    return UnitText(static_cast<double>(bytes) / 1048576, "MB");
}

std::string GroupDigits(long long n) {
    const std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out = n < 0 ? "-" : "";
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in front of a digit when the digits left, itself included, are a multiple
        // of three. For 1234567 that is at i = 1 (six left) and i = 4 (three left); i > 0 keeps
        // "123" from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string SizeLine(long long bytes) { return SizeText(bytes) + " (" + GroupDigits(bytes) + " bytes)"; }

DublinCore ReadDublinCore(const std::string& xml) {
    DublinCore dc;
    pugi::xml_document doc;
    if (!ParseMetadata(doc, xml)) return dc;
    if (!doc.select_node("//dc-metadata")) return dc;
    const std::pair<const char*, std::string*> fields[] = {
        {"dc:title", &dc.title}, {"dc:creator", &dc.creator}, {"dc:subject", &dc.subject}, {"dc:identifier", &dc.identifier}};
    // Looks through the whole document, not just below dc-metadata. pugixml keeps qualified names
    // as written, so the "dc:" prefix is compared as plain text and the same element under another
    // prefix is not found.
    for (const pugi::xpath_node& found : doc.select_nodes("//*")) {
        const std::string name = found.node().name();
        for (const auto& [wanted, field] : fields)
            if (name == wanted) *field = TextUnder(found.node());
    }
    return dc;
}

std::vector<MetaItem> BuildMetaTree(const std::string& xml) {
    std::vector<MetaItem> items;
    pugi::xml_document doc;
    if (!ParseMetadata(doc, xml)) return items;
    // Nodes still to walk, each with the item it hangs under. Each node's children are taken
    // in order, so every item's children keep their order whatever order nodes are walked in.
    std::vector<std::pair<pugi::xml_node, int>> pending;
    // The document's top nodes are queued with -1 and never become items themselves; their child
    // elements inherit the -1 and form the tree's top level.
    for (pugi::xml_node top : doc.children()) pending.emplace_back(top, -1);
    while (!pending.empty()) {
        // A copy, not a reference: pop_back and the emplace_back below would leave a reference
        // into the vector dangling.
        const auto [node, parent] = pending.back();
        pending.pop_back();
        for (pugi::xml_node child : node.children()) {
            if (IsText(child)) {
                // `parent` is the index of `node`'s own item, the parent of the children being
                // read. The top element has no item, so text directly in it is dropped. For
                // <a>x<b>y</b></a> below the top, a shows "xy" and b shows "y".
                if (parent >= 0) items[parent].text = TextUnder(node);
                continue;
            }
            if (child.type() != pugi::node_element) continue;
            // Appending before queueing gives a parent a lower index than its children, which the
            // tree page relies on. <r><a><c/></a><b/></r> yields a (index 0, parent -1), b (1,
            // -1), c (2, 0).
            items.push_back(MetaItem {parent, child.name(), std::string()});
            pending.emplace_back(child, static_cast<int>(items.size()) - 1);
        }
    }
    return items;
}

DocFacts FactsOf(const IViewerDocument* doc, bool web, long long webSize) {
    DocFacts facts;
    if (!doc) return facts;
    facts.present = true;
    facts.path = doc->GetFilePath();
    facts.web = web;
    facts.webSize = webSize;
    facts.pages = doc->GetTotalPage();
    for (int i = 0; i < 4; ++i) facts.version[i] = doc->GetLBFVersion(i);
    tagSIZE size {};
    if (doc->GetLayoutPageSize(0, size)) {
        facts.layoutWidth = size.cx;
        facts.layoutHeight = size.cy;
    }
    std::u16string xml;
    // Any result not above zero leaves the metadata empty, which both XML readers treat as nothing
    // to parse.
    if (doc->GetXmlMetaData(xml) > 0) facts.metadata = platform::Utf16ToUtf8(xml);
    return facts;
}

FileFacts ReadFileFacts(const std::string& path) {
    FileFacts facts;
    struct statx st {};
    // statx is used because plain stat has no creation time. Flags of 0 follow a symbolic link, so
    // the values are those of the file it points to.
    if (path.empty() || statx(AT_FDCWD, path.c_str(), 0, STATX_SIZE | STATX_MTIME | STATX_BTIME, &st) != 0) return facts;
    if (!S_ISREG(st.stx_mode)) return facts;
    // The returned mask says which fields were really filled in; a field without its bit must not
    // be read as a value.
    if (st.stx_mask & STATX_SIZE) facts.size = static_cast<long long>(st.stx_size);
    if (st.stx_mask & STATX_MTIME) facts.modified = st.stx_mtime.tv_sec;
    if (st.stx_mask & STATX_BTIME) facts.created = st.stx_btime.tv_sec;
    return facts;
}

// The reference points into this object or at the static kUnknown, so it must not outlive the
// object.
const std::string& GeneralTexts::Of(int control) const {
    for (size_t i = 0; i < kGeneralInfoControls.size(); ++i)
        if (kGeneralInfoControls[i] == control) return texts[i];
    return kUnknown;
}

GeneralTexts MakeGeneralTexts(const DocFacts& facts, const FileFacts& file, const std::string& webFolder) {
    GeneralTexts out;
    out.texts.fill(kUnknown);
    if (!facts.present) return out;
    // Finds the slot by control id, so the calls below do not depend on the order of the controls;
    // an id outside the list is ignored.
    const auto set = [&out](int control, std::string text) {
        for (size_t i = 0; i < kGeneralInfoControls.size(); ++i)
            if (kGeneralInfoControls[i] == control) out.texts[i] = std::move(text);
    };
    const size_t slash = facts.path.find_last_of('/');
    set(IDC_INFO_NAME, slash == std::string::npos ? facts.path : facts.path.substr(slash + 1));
    const DublinCore dc = ReadDublinCore(facts.metadata);
    set(IDC_INFO_TITLE, dc.title);
    set(IDC_INFO_CREATOR, dc.creator);
    set(IDC_INFO_SUBJECT, dc.subject);
    set(IDC_INFO_IDENTIFIER, dc.identifier);
    // A web book takes its size from the server and leaves both times absent; `file` is not
    // consulted for it.
    if (facts.web) {
        set(IDC_INFO_FOLDER, webFolder);
        set(IDC_INFO_SIZE, SizeLine(facts.webSize));
    } else {
        if (slash != std::string::npos) {
            // The slash stays with the folder: "/books/a.bin" gives the name "a.bin" and the
            // folder "/books/".
            std::string folder = facts.path.substr(0, slash + 1);
            std::erase(folder, '\n');
            set(IDC_INFO_FOLDER, folder);
        }
        if (file.size) set(IDC_INFO_SIZE, SizeLine(*file.size));
        out.created = file.created;
        out.modified = file.modified;
    }
    set(IDC_INFO_PAGES, std::to_string(facts.pages));
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", facts.version[0], facts.version[1], facts.version[2], facts.version[3]);
    set(IDC_INFO_VERSION, text);
    std::snprintf(text, sizeof text, "%d x %d Pixels", facts.layoutWidth, facts.layoutHeight);
    set(IDC_INFO_PAGE_SIZE, text);
    return out;
}
