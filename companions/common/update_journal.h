#pragma once
// The all-or-nothing replacement of installed files. Every verified file is first staged
// beside its destination (same file system), then a journal in the install folder records
// each step before the first rename: the old file goes to a backup name, the new one to the
// destination. A failure rolls back what was renamed, in reverse; success marks the journal
// committed, then removes the backups and the journal. A program that starts and finds a
// journal finishes what it says: a roll-back (the install is then wholly old) or, once
// committed, the removal of the backups.
#include <functional>
#include <string>
#include <vector>

struct ReplaceEntry {
    std::string destination;
    bool hadOld = false;  // a file lay at the destination when the journal was written
    // Beside the destination: ".<name>.quorvane-new" and ".<name>.quorvane-old".
    std::string Staged() const;
    std::string Backup() const;
};

class UpdateJournal {
public:
    using Logger = std::function<void(const std::string&)>;

    static std::string PathIn(const std::string& installFolder);

    UpdateJournal(std::string installFolder, Logger logger);

    // Writes the journal durably (file and folder synced): the entries and the folders the
    // replacement creates. False, logged, when it cannot be written.
    bool Begin(const std::vector<ReplaceEntry>& entries, const std::vector<std::string>& createdFolders);
    // Marks the replacement done, durably.
    bool Commit();
    // Undoes every step of an uncommitted journal, in reverse, and removes it.
    void RollBack();
    // Removes the backups, staged leftovers and the journal of a committed replacement.
    void Finish();

    // At a program's start: finishes an interrupted replacement the journal of the install
    // folder describes. True when there was one (logged). Steps on paths outside the install
    // folder and the data base folder are ignored, each with a log line.
    static bool Recover(const std::string& installFolder, Logger logger);

private:
    bool Write(bool committed);
    std::string m_install;
    Logger m_log;
    std::vector<ReplaceEntry> m_entries;
    std::vector<std::string> m_folders;
};

// Flushes a folder's entries (renames, creations) to the disk.
void SyncFolder(const std::string& folder);
