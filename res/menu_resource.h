#pragma once
// Menus, toolbars and dialog templates of a language library: the wxMenu, wxToolBar and
// wxDialog objects of its XRC files, named by their numeric resource id, with numeric item
// names as command or control ids.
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

// A dialog template: its title and its controls in order, each with its class, id (-1 for
// none), label and the items of a list or combo box.
struct DialogControl {
    std::string cls;
    int id = -1;
    std::string label;
    std::vector<std::string> items;
};
struct QUORVANE_RES_API DialogTemplate {
    std::string title;
    std::vector<DialogControl> controls;
    const DialogControl* Control(int id) const;
};

// The dialog named `id` in an XRC text; nothing when it is absent or the text is not XML.
QUORVANE_RES_API std::optional<DialogTemplate> ParseDialog(const std::string& xrc, int id);
// The dialog `id` of the library's ui.xrc.
QUORVANE_RES_API std::optional<DialogTemplate> LoadDialog(const ResourceLibrary& library, int id);

}  // namespace res
