/*
 * Turns the XRC text of a language library into plain menu, toolbar and dialog values. Each parser
 * loads the whole text into a document of its own, looks only at the objects directly under the
 * root resource element, and returns the first whose class and numeric name both match. The
 * loaders read a file from the library's folder and pass its text to the matching parser. A file
 * that cannot be opened reads as empty text, which has no document element, so it ends as nullopt
 * just like an absent id. Nothing is cached between calls.
 */
#include "res/menu_resource.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/paths.h"
#include "res/resource_library.h"

namespace res {
namespace {

// The whole name must be a number: "501" gives 501, while "501a" or a missing name gives 0, so 0
// doubles as "no number". A negative name passes through, which is why callers that need a real id
// test for more than 0.
int NumericName(const pugi::xml_node& node) {
    const char* name = node.attribute("name").value();
    char* end = nullptr;
    long v = std::strtol(name, &end, 10);
    return end != name && *end == '\0' ? static_cast<int>(v) : 0;
}

bool Flag(const pugi::xml_node& node, const char* child) {
    return std::string(node.child_value(child)) == "1";
}

MenuItem Read(const pugi::xml_node& node) {
    MenuItem item;
    item.id = NumericName(node);
    item.label = node.child_value("label");
    const std::string cls = node.attribute("class").value();
    if (cls == "separator") {
        item.kind = MenuItem::Kind::Separator;
        return item;
    }
    if (cls == "wxMenu") {
        item.kind = MenuItem::Kind::Popup;
        for (pugi::xml_node child : node.children("object")) item.items.push_back(Read(child));
        return item;
    }
    item.checkable = Flag(node, "checkable");
    item.radio = Flag(node, "radio");
    item.checked = Flag(node, "checked");
    // An absent element must leave the default of true; Flag alone would read it as false and
    // disable the item.
    if (node.child("enabled")) item.enabled = Flag(node, "enabled");
    return item;
}

}  // namespace

std::optional<MenuItem> ParseMenu(const std::string& xrc, int id) {
    pugi::xml_document doc;
    if (!doc.load_string(xrc.c_str())) return std::nullopt;
    for (pugi::xml_node node : doc.child("resource").children("object")) {
        if (std::string(node.attribute("class").value()) == "wxMenu" && NumericName(node) == id)
            return Read(node);
    }
    return std::nullopt;
}

std::optional<std::vector<int>> ParseToolBar(const std::string& xrc, int id) {
    pugi::xml_document doc;
    if (!doc.load_string(xrc.c_str())) return std::nullopt;
    for (pugi::xml_node node : doc.child("resource").children("object")) {
        if (std::string(node.attribute("class").value()) != "wxToolBar" || NumericName(node) != id) continue;
        std::vector<int> items;
        for (pugi::xml_node child : node.children("object")) {
            const std::string cls = child.attribute("class").value();
            // Tools without a positive id are dropped, so a 0 in the list can only be a separator:
            // tool 501, a separator and a tool "x" give {501, 0}.
            if (cls == "separator") items.push_back(0);
            else if (cls == "tool" && NumericName(child) > 0) items.push_back(NumericName(child));
        }
        return items;
    }
    return std::nullopt;
}

// The pointer leads into controls and lasts only until that vector changes. Asking for -1 finds
// the first control without an id.
const DialogControl* DialogTemplate::Control(int id) const {
    for (const DialogControl& c : controls)
        if (c.id == id) return &c;
    return nullptr;
}

std::optional<DialogTemplate> ParseDialog(const std::string& xrc, int id) {
    pugi::xml_document doc;
    if (!doc.load_string(xrc.c_str())) return std::nullopt;
    for (pugi::xml_node node : doc.child("resource").children("object")) {
        if (std::string(node.attribute("class").value()) != "wxDialog" || NumericName(node) != id) continue;
        DialogTemplate dialog;
        dialog.title = node.child_value("title");
        for (pugi::xml_node child : node.children("object")) {
            DialogControl control;
            control.cls = child.attribute("class").value();
            const int name = NumericName(child);
            control.id = name > 0 ? name : -1;
            control.label = child.child_value("label");
            for (pugi::xml_node item : child.child("content").children("item")) control.items.push_back(item.child_value());
            dialog.controls.push_back(std::move(control));
        }
        return dialog;
    }
    return std::nullopt;
}

namespace {
std::string ReadLibraryFile(const ResourceLibrary& library, const char* file) {
    std::ifstream in(platform::JoinPath(library.Folder(), file), std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    return text.str();
}
}  // namespace

std::optional<MenuItem> LoadMenu(const ResourceLibrary& library, int id) {
    // The floating bars' menus live in a file of their own beside the frame's.
    for (const char* file : {"ui.xrc", "bars.xrc"})
        if (auto menu = ParseMenu(ReadLibraryFile(library, file), id)) return menu;
    return std::nullopt;
}

std::optional<DialogTemplate> LoadDialog(const ResourceLibrary& library, int id) {
    return ParseDialog(ReadLibraryFile(library, "ui.xrc"), id);
}

std::optional<std::vector<int>> LoadToolBar(const ResourceLibrary& library, int id) {
    return ParseToolBar(ReadLibraryFile(library, "bars.xrc"), id);
}

}  // namespace res
