/*
 * Keeps a short list of recently opened books in memory and mirrors it to the registry, and
 * reopens an entry on request. ReadList has to run before the first change: Add and Remove write
 * the whole list back, so changing an unread list would replace the stored one. OpenRecentFile
 * drops entries that turn out to be missing or cannot be opened.
 */
#include "reader/shell/app/recent_files.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/command_text.h"
#include "reader/common/reader_utils.h"
#include "res/resource_library.h"

namespace {

std::string ValueName(int place) { return "File" + std::to_string(place + 1); }

}  // namespace

// At least one place is kept, even for a zero or negative size. Nothing is read here.
CRecentFileList::CRecentFileList(platform::Registry registry, int size)
    : m_registry(std::move(registry)), m_size(std::max(1, size)) {}

void CRecentFileList::ReadList() {
    m_items.clear();
    for (int i = 0; i < m_size; ++i) {
        std::string path = m_registry.GetString(kRegistryKey, ValueName(i)).value_or("");
        // Skipped values leave no gap: if "File1" is empty, "File2" becomes entry 0. The registry
        // keeps its gap until the next write.
        if (path.empty() || std::find(m_items.begin(), m_items.end(), path) != m_items.end())
            continue;
        m_items.push_back(std::move(path));
    }
}

bool CRecentFileList::WriteList() {
    bool ok = true;
    for (int i = 0; i < m_size; ++i) {
        if (static_cast<size_t>(i) < m_items.size())
            ok = m_registry.SetString(kRegistryKey, ValueName(i), m_items[i]) && ok;
        else
            ok = m_registry.DeleteValue(kRegistryKey, ValueName(i)) && ok;
    }
    return ok;
}

void CRecentFileList::Add(const std::string& given) {
    if (given.empty()) return;
    // The list is kept in a plain file: a web address's password stays out of it.
    const std::string path = platform::WithoutPassword(given);
    // Compared after the password is removed, so one address with two passwords stays a single
    // entry.
    m_items.erase(std::remove(m_items.begin(), m_items.end(), path), m_items.end());
    m_items.insert(m_items.begin(), path);
    if (m_items.size() > static_cast<size_t>(m_size)) m_items.resize(static_cast<size_t>(m_size));
    WriteList();
}

void CRecentFileList::Remove(size_t index) {
    if (index >= m_items.size()) return;
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
    WriteList();
}

std::string CRecentFileList::MenuText(size_t index) const {
    if (index >= m_items.size()) return std::string();
    const std::string& path = m_items[index];
    const size_t slash = path.find_last_of('/');
    std::string name =
        slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
    return "&" + std::to_string(index + 1) + " " + MenuItemText(name);
}

bool OpenRecentFile(CRecentFileList& list, size_t index,
                    const std::function<bool(const std::string&)>& open,
                    const std::function<void(const std::string&)>& tell) {
    if (index >= list.GetSize()) return false;
    // A copy, since Remove, or a change to the list inside open, would invalidate a reference into
    // it.
    const std::string path = list[index];
    const bool web = path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0;
    struct stat st {};
    // Web addresses have no local file to look for, so they go straight to open.
    if (!web && ::stat(path.c_str(), &st) != 0) {
        list.Remove(index);
        std::string format = res::LoadString(kRecentFileMissingString);
        const size_t at = format.find("%s");
        // Without a "%s" in the message, the path goes on a line of its own.
        tell(at == std::string::npos ? format + "\n" + path : format.replace(at, 2, path));
        return false;
    }
    if (open(path)) return true;
    // The list may have changed while the book was being opened; remove it by name.
    for (size_t i = 0; i < list.GetSize(); ++i) {
        if (list[i] == path) {
            list.Remove(i);
            break;
        }
    }
    return false;
}
