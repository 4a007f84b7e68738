#pragma once
// Menus of a language library: the wxMenu objects of its ui.xrc, named by their numeric
// resource id, with numeric item names as command ids.
#include <optional>
#include <string>
#include <vector>

namespace res {

class ResourceLibrary;

struct MenuItem {
    enum class Kind { Command, Popup, Separator };
    Kind kind = Kind::Command;
    int id = 0;
    std::string label;
    bool checkable = false;
    bool radio = false;
    bool checked = false;
    bool enabled = true;
    std::vector<MenuItem> items;  // a popup's items
};

// The menu named `id` in an XRC text; nothing when it is absent or the text is not XML.
std::optional<MenuItem> ParseMenu(const std::string& xrc, int id);
// The menu `id` of the library's ui.xrc.
std::optional<MenuItem> LoadMenu(const ResourceLibrary& library, int id);

}  // namespace res
