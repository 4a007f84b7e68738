#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "res/res_export.h"

namespace res {

// A cursor of a library: its picture and the point of it that acts, in pixels from the
// picture's top-left corner.
struct CursorPicture {
    std::string path;
    int width = 0;
    int height = 0;
    int hotspotX = 0;
    int hotspotY = 0;
};

// One language resource library: the folder <ResourceDir>/<Name>/ holding strings.tsv
// (id, tab, text; "\n", "\t" and "\\" escapes), ui.xrc, bitmaps/<id>.png as they arrive, and
// cursors/<id>.png (with alpha) whose hotspots cursors.tsv lists, a line a cursor:
// id, tab, hotspot x, tab, hotspot y ('#' starts a comment line).
class QUORVANE_RES_API ResourceLibrary {
public:
    // Null when the folder or its string table is missing or unreadable.
    static std::shared_ptr<ResourceLibrary> Load(const std::string& name,
                                                 const std::string& resourceDir = std::string());

    const std::string& Name() const { return m_name; }
    const std::string& Folder() const { return m_folder; }
    // Korean libraries carry "KOR" at the end of their name, whatever its case.
    bool IsKorean() const;
    // The legacy code page of this language, as iconv names it.
    std::string LegacyCodePage() const { return IsKorean() ? "CP949" : "CP1252"; }

    std::optional<std::string> String(int id) const;
    const std::map<int, std::string>& Strings() const { return m_strings; }
    // Path of bitmaps/<id>.png, empty when there is none.
    std::string BitmapPath(int id) const;
    // Cursor `id`; none when its picture is missing or no PNG, when cursors.tsv has no good
    // line for it, or when the hotspot lies outside the picture (a table that does not fit
    // its picture would make clicks land beside the point the user sees).
    std::optional<CursorPicture> Cursor(int id) const;

private:
    std::string m_name;
    std::string m_folder;
    std::map<int, std::string> m_strings;
    std::map<int, std::pair<int, int>> m_cursorHotspots;
};

// Where the libraries lie: QUORVANE_RESOURCE_DIR, else the programs' data folder.
QUORVANE_RES_API std::string ResourceDir();

// True when the user's language is Korean: QUORVANE_LANG=KOR/ENG decides, else the first
// language of $LANGUAGE (unless the locale is C) or the locale variables (LC_ALL,
// LC_MESSAGES, LANG), starting with "ko".
QUORVANE_RES_API bool UserPrefersKorean();

// "<base>KOR" or "<base>ENG" by the user's language ("Resource2D" gives "Resource2DKOR").
QUORVANE_RES_API std::string DefaultLibraryName(const std::string& base = "Resource2D");

// The process's active library; the document library's strings come from it too. A process
// that never set one gets the default language's "Resource2D" library on first use.
QUORVANE_RES_API void SetActive(std::shared_ptr<ResourceLibrary> library);
QUORVANE_RES_API std::shared_ptr<ResourceLibrary> Active();

// A string of the active library; empty when it has none.
QUORVANE_RES_API std::string LoadString(int id);

}  // namespace res
