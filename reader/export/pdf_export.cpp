/*
 * Supplies a book's metadata for a PDF and a private folder for the files of one export.
 * DublinCoreForPdf parses the XML, walks every element and collects the texts of those it knows by
 * index. CExportWorkFolder ties the folder to an object's lifetime, so it must outlive every use
 * of the files in it.
 */
#include "reader/export/pdf_export.h"

#include <pugixml.hpp>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "platform/paths.h"
#include "reader/common/reader_log.h"

namespace {

// The position in this table is the index handed to the PDF writer, so the order must not change.
constexpr const char* kDublinCore[15] = {"dc:title",      "dc:creator",  "dc:subject",  "dc:description", "dc:publisher",
                                         "dc:contributor", "dc:date",     "dc:type",     "dc:format",      "dc:identifier",
                                         "dc:source",     "dc:language", "dc:relation", "dc:coverage",    "dc:right"};

int DublinCoreIndex(const char* name) {
    for (int i = 0; i < 15; ++i)
        if (std::strcmp(name, kDublinCore[i]) == 0) return i;
    // Both spellings share the last index; -1 marks a name that is not collected.
    return std::strcmp(name, "dc:rights") == 0 ? 14 : -1;
}

// The text of a node and everything under it, as a DOM reader gives it.
void AppendText(const pugi::xml_node& node, std::string& out) {
    // Goes down through nested elements in document order, so "A<b>B</b>" gives "AB"; comments and
    // processing instructions add nothing.
    for (pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
        else if (child.type() == pugi::node_element) AppendText(child, out);
    }
}

}  // namespace

std::vector<std::pair<int, std::string>> DublinCoreForPdf(const std::string& xml) {
    pugi::xml_document doc;
    // The default parse reads no DTD and expands only the five predefined entities.
    const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        LogPrintf("pdf metadata: %s at %td", parsed.description(), parsed.offset);
        return {};
    }
    // The map orders the result by index, not by place in the document.
    std::map<int, std::string> found;
    struct Walker : pugi::xml_tree_walker {
        std::map<int, std::string>* found;
        bool for_each(pugi::xml_node& node) override {
            if (node.type() != pugi::node_element) return true;
            const int index = DublinCoreIndex(node.name());
            // Returning true keeps the walk going; false would end the whole traversal.
            if (index < 0) return true;
            std::string text;
            AppendText(node, text);
            // An empty element does not erase the text an earlier one left.
            if (!text.empty()) (*found)[index] = text;
            return true;
        }
    } walker;
    walker.found = &found;
    doc.traverse(walker);
    return {found.begin(), found.end()};
}

CExportWorkFolder::CExportWorkFolder() {
    for (const std::string& base : {platform::WorkDir(), platform::RuntimeDir()}) {
        if (base.empty()) continue;
        // mkdtemp replaces the six X's in place, so it needs a writable string, which holds the
        // real name afterwards.
        std::string pattern = base + "/export-XXXXXX";
        // mkdtemp makes the folder 0700, under a name nobody else can have taken.
        if (mkdtemp(pattern.data())) {
            m_path = pattern;
            return;
        }
    }
    LogPrintf("export: no private work folder");
}

CExportWorkFolder::~CExportWorkFolder() {
    if (m_path.empty()) return;
    std::error_code error;
    // The overload with an error code does not throw on a failed removal, which matters in a
    // destructor.
    std::filesystem::remove_all(m_path, error);
    if (error) LogPrintf("export: work folder %s not removed: %s", m_path.c_str(), error.message().c_str());
}
