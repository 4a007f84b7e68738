#pragma once
// The folder list panel without a window: the user's library folder (found, moved from its
// old name, created), its books with their sizes, titles and authors, the order of the list,
// and the copies into and deletions from the folder. Everything that touches the disk runs on
// the session's worker; the panel (folder_list_bar.h) only shows what the session posts.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui_call.h"

namespace folderlist {

// The list's columns.
enum Column : int { kNameColumn = 0, kSizeColumn = 1, kTitleColumn = 2, kAuthorColumn = 3 };

struct FolderRow {
    std::string name;  // the file name (UTF-8 as the file system has it)
    uint64_t bytes = 0;
    std::string title;   // dc:title, empty without one
    std::string author;  // dc:creator
    int index = 0;       // the place at which the row was listed

    // Column text as the list shows it.
    std::string Text(int column) const;
};

// "%dKB" of the length divided by 1024 (1023 bytes show "0KB").
std::string SizeText(uint64_t bytes);
// A name ending in ".kvr" in any case.
bool IsBookName(const std::string& name);

struct DublinCore {
    std::string title;
    std::string creator;
};
// The last "dc:title" and "dc:creator" elements of a metadata document, each with the text of
// everything inside it. Broken XML gives nothing; entities of a document type are never
// expanded.
DublinCore ReadDublinCore(const std::string& xml);

// The two rows compared by one column: the size column by the number before its last two
// characters, the others as text without regard to case. Negative, zero or positive.
int CompareRows(const FolderRow& a, const FolderRow& b, int column);

// A column click: the direction is negated (the first click sorts ascending, every further
// click on any column reverses), the rows sorted by the clicked column times the direction.
class CSortState {
public:
    void Click(std::vector<FolderRow>& rows, int column);
    int Direction() const { return m_direction; }
    int Column() const { return m_column; }

private:
    int m_direction = -1;
    int m_column = -1;
};

struct LibraryFolder {
    std::string path;   // ends with '/'
    bool usable = false;
    bool moved = false;  // the old-named folder took the new name
    std::string error;   // why the folder cannot be used
};
// The folder named `name` in `documents`: the folder called `oldName` is renamed to it when
// only that one exists; a missing one is created.
LibraryFolder PrepareLibraryFolder(const std::string& documents, const std::string& name, const std::string& oldName);

struct Listing {
    std::vector<FolderRow> rows;
    bool ok = true;
    std::string error;  // the folder could not be read
};
// The books of a folder: regular files (or links to them) ending in ".kvr", each with its
// metadata. A file that is no readable book is left out. Sorted by name as it is listed;
// `stop` is asked before every file.
Listing ListBooks(const std::string& folder, int agent, const std::function<bool()>& stop = {});

struct CopyResult {
    int copied = 0;
    std::vector<std::string> failed;  // the files that were not copied
    std::string lastError;            // the system's text of the last failure
};
// Copies each file into the folder under its own name, never over an existing file. A copy
// that fails half way leaves nothing behind.
CopyResult CopyIntoFolder(const std::string& folder, const std::vector<std::string>& sources);

struct DeleteResult {
    int deleted = 0;
    // A book that could not be deleted, with the system's text (a book gone meanwhile is not
    // one: it is not there any more, as asked).
    std::vector<std::pair<std::string, std::string>> failed;
};
DeleteResult DeleteFromFolder(const std::string& folder, const std::vector<std::string>& names);

// The chosen books split into those that may be deleted and those an open document still
// reads from (which stay).
struct DeletePlan {
    std::vector<std::string> remove;
    std::vector<std::string> keep;
};
DeletePlan PlanDelete(const std::string& folder, const std::vector<std::string>& names,
                      const std::function<bool(const std::string& path)>& isOpen);

// Why the panel is shown rows.
enum class RowsChange {
    Listed,   // the folder was listed (after the first show, an add or a refresh)
    Deleted,  // listed again after a deletion
    Sorted,   // the same rows in another order
};

// What the session tells the panel (UI thread only).
class IFolderListPanel {
public:
    virtual ~IFolderListPanel() = default;
    // The list shows these rows in this order.
    virtual void ShowRows(const std::vector<FolderRow>& rows, RowsChange change) = 0;
    // The library folder cannot be used (missing, unreadable, not a folder).
    virtual void ShowFolderError(const std::string& folder, const std::string& error) = 0;
    // Some chosen files were not copied; the system's text of the last failure.
    virtual void ShowAddFailure(const std::string& lastError) = 0;
    // A book that could not be deleted.
    virtual void ShowDeleteFailure(const std::string& name, const std::string& error) = 0;
};

// The panel's work on the disk, one job after another on a worker of its own. Results reach
// the panel by posts to the UI thread; nothing is posted once the session is gone.
class CFolderListSession {
public:
    CFolderListSession(IFolderListPanel& panel, int agent);
    // Stops the worker after the job it is doing (a listing stops at its next file).
    ~CFolderListSession();
    CFolderListSession(const CFolderListSession&) = delete;
    CFolderListSession& operator=(const CFolderListSession&) = delete;

    // The first show: prepares the library folder in `documents`, then lists it. Later calls
    // do nothing.
    void Open(const std::string& documents, const std::string& name, const std::string& oldName);
    bool Opened() const { return m_opened; }
    void Refresh();
    // Copies the files in, then lists the folder again.
    void Add(std::vector<std::string> sources);
    // Deletes the books, then lists the folder again.
    void Delete(std::vector<std::string> names);
    // A column click sorts the rows the panel shows.
    void Sort(int column);

    // The library folder ("" until it is known), ending in '/'.
    const std::string& Folder() const { return m_folder; }
    const std::vector<FolderRow>& Rows() const { return m_rows; }
    const CSortState& SortState() const { return m_sort; }
    // Jobs queued or running.
    bool IsBusy() const { return m_pending > 0; }

private:
    struct Shared;
    void Queue(std::function<void()> job);
    void Listed(Listing listing, RowsChange change);
    static void Run(std::shared_ptr<Shared> shared);

    IFolderListPanel& m_panel;
    const int m_agent;
    bool m_opened = false;
    std::string m_folder;
    std::vector<FolderRow> m_rows;
    CSortState m_sort;
    int m_pending = 0;  // UI thread's count of jobs not yet answered
    std::shared_ptr<Shared> m_shared;
    std::thread m_worker;
    platform::UiHandle<CFolderListSession> m_self;
};

}  // namespace folderlist
