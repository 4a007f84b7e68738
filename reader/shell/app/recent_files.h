#pragma once
// CRecentFileList: the last books opened, most recent first, kept in the registry under the
// key the framework uses ("Recent File List", values "File1" to "File4"). The File menu
// shows them as commands ID_FILE_MRU_FILE1 (57616) onwards.
#include <functional>
#include <string>
#include <vector>

#include "platform/registry.h"

constexpr int ID_FILE_MRU_FILE1 = 57616;

class CRecentFileList {
public:
    static constexpr int kDefaultSize = 4;
    // The framework's registry key and the program's profile name.
    static constexpr const char* kRegistryKey =
        "Software\\Local AppWizard-Generated Applications\\QuorvaneReader\\Recent File List";

    explicit CRecentFileList(platform::Registry registry = platform::Registry(),
                             int size = kDefaultSize);

    // Reads the list from the registry; empty values and repeats are skipped.
    void ReadList();
    // Writes the list, clearing the values of emptied places. False when it cannot be written.
    bool WriteList();

    // Puts a path at the front (moving it when already listed) and drops what falls off the
    // end. Web addresses are listed like paths, without a password. The list is written at
    // once.
    void Add(const std::string& path);
    // Removes entry `index` and writes the list.
    void Remove(size_t index);

    size_t GetSize() const { return m_items.size(); }
    int GetMaxSize() const { return m_size; }
    const std::vector<std::string>& Items() const { return m_items; }
    const std::string& operator[](size_t index) const { return m_items[index]; }
    // What a menu shows for entry `index`: "&1 name" with the file name only, "&&" for "&".
    std::string MenuText(size_t index) const;

private:
    platform::Registry m_registry;
    int m_size;
    std::vector<std::string> m_items;
};

// Id of the message for a recent book that no longer exists ("%s" is its path).
constexpr int kRecentFileMissingString = 61720;

// Choosing entry `index` of the list: a local book that no longer exists is not opened but
// reported through `tell` (string 61720 with its path) and removed; one that `open` cannot
// open is removed too (the opener has told why). True when it opened.
bool OpenRecentFile(CRecentFileList& list, size_t index,
                    const std::function<bool(const std::string&)>& open,
                    const std::function<void(const std::string&)>& tell);
