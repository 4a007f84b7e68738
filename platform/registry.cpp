/*
 * Maps string values onto sections and names of one INI file. Each call loads a fresh IniFile from
 * m_path, so nothing is cached between calls and only the path is shared.
 */
#include "platform/registry.h"

#include "platform/ini.h"
#include "platform/paths.h"

namespace platform {

Registry::Registry() : m_path(JoinPath(ConfigDir(), "registry.ini")) {}

std::optional<std::string> Registry::GetString(std::string_view key, std::string_view name) const {
    IniFile file(m_path);
    // Has separates a missing value from one stored empty, which the "" default alone could not.
    if (file.Load() != IniFile::LoadResult::Loaded || !file.Has(key, name)) return std::nullopt;
    return file.GetString(key, name, "");
}

bool Registry::SetString(std::string_view key, std::string_view name, std::string_view value) {
    IniFile file(m_path);
    file.Load();
    // Quoted, so blanks at either end and quotes of the value itself come back unchanged.
    file.SetString(key, name, "\"" + std::string(value) + "\"");
    return file.Save();
}

bool Registry::DeleteValue(std::string_view key, std::string_view name) {
    IniFile file(m_path);
    const IniFile::LoadResult loaded = file.Load();
    // A missing file has nothing to delete, so it counts as success; any other failed load returns
    // false before Save.
    if (loaded != IniFile::LoadResult::Loaded) return loaded == IniFile::LoadResult::Missing;
    if (!file.Has(key, name)) return true;
    file.Remove(key, name);
    return file.Save();
}

bool Registry::DeleteKeyTree(std::string_view key) {
    // The probe only tells missing from unreadable; the edit works on the IniFile that Update
    // passes in.
    IniFile probe(m_path);
    const IniFile::LoadResult loaded = probe.Load();
    if (loaded == IniFile::LoadResult::Missing) return true;
    if (loaded != IniFile::LoadResult::Loaded) return false;
    return IniFile::Update(m_path, [&](IniFile& file) { file.RemoveSectionTree(key); });
}

}  // namespace platform
