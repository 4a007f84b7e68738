#pragma once
// Menus and toolbars of a language library: the wxMenu and wxToolBar objects of its XRC
// files, named by their numeric resource id, with numeric item names as command ids.
#include <optional>
#include <string>
#include <vector>

#include "res/res_export.h"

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
QUORVANE_RES_API std::optional<MenuItem> ParseMenu(const std::string& xrc, int id);
// The menu `id` of the library's ui.xrc.
QUORVANE_RES_API std::optional<MenuItem> LoadMenu(const ResourceLibrary& library, int id);

// The items of the toolbar named `id` in an XRC text, in order: tool ids, 0 for a
// separator. Nothing when the toolbar is absent or the text is not XML.
QUORVANE_RES_API std::optional<std::vector<int>> ParseToolBar(const std::string& xrc, int id);
// The toolbar `id` of the library's bars.xrc.
QUORVANE_RES_API std::optional<std::vector<int>> LoadToolBar(const ResourceLibrary& library,
                                                             int id);

}  // namespace res
