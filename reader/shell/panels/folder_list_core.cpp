/*
 * Lists, sorts and changes a folder of .kvr books while keeping the disk work off the UI thread.
 * Free functions do that work and report errors as text in their results; CFolderListSession wraps
 * them in jobs that one worker runs in order. Open must come first, because its job sets the
 * folder the later jobs use. Each job ends by posting a fresh listing to the UI thread, where
 * Listed replaces the rows and tells the panel. The mutex guards the job queue, while the shared
 * folder string is touched by jobs alone.
 */
#include "reader/shell/panels/folder_list_core.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>

#include "doclib/lbf_object.h"
#include "platform/encoding.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "reader/common/reader_log.h"

namespace folderlist {

namespace {

std::string SystemText(int error) { return std::strerror(error); }

// The text folded for comparisons without regard to case (code-point order, no locale).
std::string Folded(const std::string& text) {
    // File names can hold any bytes, and g_utf8_casefold needs valid UTF-8, so invalid text is
    // compared as it is.
    if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) return text;
    gchar* folded = g_utf8_casefold(text.c_str(), static_cast<gssize>(text.size()));
    std::string out = folded ? folded : text;
    g_free(folded);
    return out;
}

// The number of a size text without its last two characters ("12KB" is 12).
long long SizeNumber(const std::string& text) {
    // Without this check the unsigned size() - 2 would wrap around for shorter text.
    if (text.size() < 2) return 0;
    return std::strtoll(text.substr(0, text.size() - 2).c_str(), nullptr, 10);
}

std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsFolder(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Unlike IsFolder this does not follow links, so a dangling link still counts as taking the name.
bool Exists(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

// The text inside an element: all its character data in document order.
std::string InnerText(const pugi::xml_node& node) {
    std::string out;
    // Walks the subtree without recursion: down to the first child if there is one, otherwise up
    // to the nearest node with a next sibling, ending back at the start node. For
    // <dc:title>A<b>B</b>C</dc:title> it takes A, goes into b for B, climbs to b and moves on to
    // C, giving "ABC".
    for (pugi::xml_node n = node.first_child(); n;) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n && n != node && !n.next_sibling()) n = n.parent();
        if (!n || n == node) break;
        n = n.next_sibling();
    }
    return out;
}

}  // namespace

std::string FolderRow::Text(int column) const {
    switch (column) {
        case kNameColumn: return name;
        case kSizeColumn: return SizeText(bytes);
        case kTitleColumn: return title;
        case kAuthorColumn: return author;
        default: return {};
    }
}

std::string SizeText(uint64_t bytes) { return std::to_string(bytes / 1024) + "KB"; }

bool IsBookName(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    // The unsigned char parameter matters: tolower is undefined for the negative values that bytes
    // of non-ASCII names can have as plain char.
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".kvr";
}

DublinCore ReadDublinCore(const std::string& xml) {
    DublinCore out;
    if (xml.empty()) return out;
    pugi::xml_document doc;
    // Default parsing: no document type is read, so no entity of one is ever expanded.
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default)) return out;
    struct Walker : pugi::xml_tree_walker {
        DublinCore* dc;
        bool for_each(pugi::xml_node& node) override {
            // Returning true keeps the traversal going, so a later element overwrites an earlier
            // one. Names are compared with their prefix as written; the same namespace under
            // another prefix is not recognised.
            if (node.type() != pugi::node_element) return true;
            if (std::strcmp(node.name(), "dc:title") == 0) dc->title = InnerText(node);
            else if (std::strcmp(node.name(), "dc:creator") == 0) dc->creator = InnerText(node);
            return true;
        }
    } walker;
    walker.dc = &out;
    doc.traverse(walker);
    return out;
}

int CompareRows(const FolderRow& a, const FolderRow& b, int column) {
    if (column == kSizeColumn) {
        // Compared as numbers, 9KB comes before 12KB, which text order would reverse. The
        // precision is whole kilobytes: files of 1024 and 2047 bytes both show 1KB and count as
        // equal.
        const long long x = SizeNumber(a.Text(column)), y = SizeNumber(b.Text(column));
        return x < y ? -1 : x > y ? 1 : 0;
    }
    const int c = Folded(a.Text(column)).compare(Folded(b.Text(column)));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void CSortState::Click(std::vector<FolderRow>& rows, int column) {
    m_direction = -m_direction;
    m_column = column;
    const int direction = m_direction;
    // Multiplying by the direction, rather than reversing the sorted list, lets equal rows keep
    // their previous order both ways. With direction -1 a comparison of 1 becomes -1, so the
    // larger row goes first.
    std::stable_sort(rows.begin(), rows.end(), [column, direction](const FolderRow& a, const FolderRow& b) {
        return CompareRows(a, b, column) * direction < 0;
    });
}

LibraryFolder PrepareLibraryFolder(const std::string& documents, const std::string& name, const std::string& oldName) {
    LibraryFolder out;
    if (documents.empty() || !platform::IsPlainFileName(name)) {
        out.error = "no documents folder";
        return out;
    }
    const std::string base = WithSlash(documents);
    const std::string path = base + name;
    out.path = path + "/";
    // The rename happens only while the new name is free, so an existing library is not replaced.
    // A failed rename is logged and not fatal: the next step then creates an empty folder under
    // the new name.
    if (!oldName.empty() && platform::IsPlainFileName(oldName) && !Exists(path) && IsFolder(base + oldName)) {
        if (rename((base + oldName).c_str(), path.c_str()) == 0) {
            out.moved = true;
            LogPrintf("folder list: %s%s renamed to %s", base.c_str(), oldName.c_str(), name.c_str());
        } else {
            LogPrintf("folder list: %s%s could not be renamed: %s", base.c_str(), oldName.c_str(),
                      SystemText(errno).c_str());
        }
    }
    // EEXIST is accepted because something else may create the entry between the check and mkdir;
    // the IsFolder test below decides whether it will do.
    if (!Exists(path) && mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        out.error = SystemText(errno);
        return out;
    }
    // A plain file or a dangling link under this name passes the steps above and is refused here.
    if (!IsFolder(path)) {
        out.error = SystemText(ENOTDIR);
        return out;
    }
    out.usable = true;
    return out;
}

Listing ListBooks(const std::string& folder, int agent, const std::function<bool()>& stop) {
    Listing out;
    DIR* dir = folder.empty() ? nullptr : opendir(folder.c_str());
    // opendir was not called for an empty path, so errno is set by hand to give the error text
    // below a meaning.
    if (folder.empty()) errno = ENOENT;
    if (!dir) {
        out.ok = false;
        out.error = SystemText(errno);
        return out;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (IsBookName(name)) names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int c = Folded(a).compare(Folded(b));
        // Names that differ only in case fold to the same text; the byte comparison gives them a
        // fixed order, "A.kvr" before "a.kvr", whatever order readdir returned.
        return c != 0 ? c < 0 : a < b;
    });
    const std::string base = WithSlash(folder);
    for (const std::string& name : names) {
        // Stopping early returns the rows read so far with ok still true.
        if (stop && stop()) break;
        const std::string path = base + name;
        struct stat st{};
        // stat follows links, so a link to a regular file is listed, while a folder named "x.kvr"
        // or a file that vanished since readdir is skipped.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::u16string xml16;
        if (!CLBFObject::GetMetaDataFromFile(platform::Utf8ToUtf16(path), xml16, agent)) {
            LogPrintf("folder list: %s is left out: its metadata cannot be read", path.c_str());
            continue;
        }
        FolderRow row;
        row.name = name;
        row.bytes = static_cast<uint64_t>(st.st_size);
        // Taken from the rows kept so far, so files left out leave no gaps in the numbering.
        row.index = static_cast<int>(out.rows.size());
        const DublinCore dc = ReadDublinCore(platform::Utf16ToUtf8(xml16));
        row.title = dc.title;
        row.author = dc.creator;
        out.rows.push_back(std::move(row));
    }
    return out;
}

CopyResult CopyIntoFolder(const std::string& folder, const std::vector<std::string>& sources) {
    CopyResult out;
    if (folder.empty()) {  // no library folder: never a path of its own ("/name")
        out.failed = sources;
        if (!sources.empty()) out.lastError = SystemText(ENOENT);
        return out;
    }
    const std::string base = WithSlash(folder);
    for (const std::string& source : sources) {
        const std::string target = base + BaseName(source);
        int error = 0;
        const int in = platform::OpenRegularFile(source.c_str(), O_RDONLY);
        if (in < 0) error = errno;
        // O_EXCL: an existing file (or link) under that name is never written over.
        const int to = in < 0 ? -1 : open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (in >= 0 && to < 0) error = errno;
        // Getting here means that O_EXCL made this call create the target, so the unlink below can
        // only remove the copy begun here, not a book that was there before.
        if (to >= 0) {
            std::vector<char> buffer(1 << 20);
            for (;;) {
                const ssize_t n = read(in, buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    error = errno;
                    break;
                }
                if (n == 0) break;
                if (!platform::WriteAll(to, buffer.data(), static_cast<size_t>(n))) {
                    // The error must not be 0, or the broken copy would be kept and counted as a
                    // success; EIO stands in when errno says nothing.
                    error = errno ? errno : EIO;
                    break;
                }
            }
            // Some file systems report a failed write only at close, so this counts as a failed
            // copy too. An earlier error is kept, being closer to the cause.
            if (close(to) != 0 && !error) error = errno;
            if (error) unlink(target.c_str());  // a part of a book is no book
        }
        if (in >= 0) close(in);
        if (error) {
            out.failed.push_back(source);
            out.lastError = SystemText(error);
            LogPrintf("folder list: %s was not copied to %s: %s", source.c_str(), target.c_str(),
                      out.lastError.c_str());
        } else {
            ++out.copied;
        }
    }
    return out;
}

DeleteResult DeleteFromFolder(const std::string& folder, const std::vector<std::string>& names) {
    DeleteResult out;
    const std::string base = WithSlash(folder);
    for (const std::string& name : names) {
        if (folder.empty()) {
            out.failed.emplace_back(name, SystemText(ENOENT));
            continue;
        }
        // Checked before the name is joined to the folder, since the joined path goes straight to
        // unlink.
        if (!platform::IsPlainFileName(name)) {
            out.failed.emplace_back(name, SystemText(EINVAL));
            continue;
        }
        if (unlink((base + name).c_str()) == 0) {
            ++out.deleted;
        } else if (errno == ENOENT) {
            // Counted neither as deleted nor as failed.
            LogPrintf("folder list: %s%s was gone already", base.c_str(), name.c_str());
        } else {
            out.failed.emplace_back(name, SystemText(errno));
        }
    }
    return out;
}

DeletePlan PlanDelete(const std::string& folder, const std::vector<std::string>& names,
                      const std::function<bool(const std::string& path)>& isOpen) {
    DeletePlan plan;
    const std::string base = WithSlash(folder);
    // The callback gets the full path, not the bare name. Without a callback all names go to
    // remove; both lists keep the order of the input.
    for (const std::string& name : names) (isOpen && isOpen(base + name) ? plan.keep : plan.remove).push_back(name);
    return plan;
}

// ---------------------------------------------------------------------------------------------

struct CFolderListSession::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    // Atomic because a running listing polls it without taking the mutex.
    std::atomic<bool> stop{false};
    std::string folder;  // the worker's own copy, set by the first job
};

CFolderListSession::CFolderListSession(IFolderListPanel& panel, int agent)
    : m_panel(panel), m_agent(agent), m_shared(std::make_shared<Shared>()), m_self(this) {}

CFolderListSession::~CFolderListSession() {
    // The order matters: the handle is cleared first, so a job still finishing can no longer
    // deliver its result to this object.
    m_self.Clear();
    {
        std::lock_guard lock(m_shared->mutex);
        // Set under the mutex so that the worker cannot test its wait condition, miss the
        // notification and then sleep forever, which would hang the join below.
        m_shared->stop = true;
        m_shared->jobs.clear();
    }
    m_shared->wake.notify_all();
    // Waits for the job in progress. If no job was ever queued there is no thread to join.
    if (m_worker.joinable()) m_worker.join();
}

void CFolderListSession::Run(std::shared_ptr<Shared> shared) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->stop || !shared->jobs.empty(); });
            // Tested before the queue is used, so jobs still waiting are dropped at shutdown.
            if (shared->stop) return;
            job = std::move(shared->jobs.front());
            shared->jobs.pop_front();
        }
        // Runs outside the lock, so the UI thread can queue more work during a long copy or
        // listing.
        job();
    }
}

void CFolderListSession::Queue(std::function<void()> job) {
    // Needs no lock: it is changed here and in Listed, both on the UI thread. Each job must
    // therefore post exactly one call to Listed, or IsBusy would stay true.
    ++m_pending;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->jobs.push_back(std::move(job));
    }
    m_shared->wake.notify_one();
    // The thread starts with the first job. Pushing the job beforehand loses nothing, because the
    // wait condition looks at the queue before sleeping.
    if (!m_worker.joinable()) m_worker = std::thread(&CFolderListSession::Run, m_shared);
}

void CFolderListSession::Listed(Listing listing, RowsChange change) {
    // Lowered before the panel is called, so IsBusy no longer counts this job when ShowRows runs.
    --m_pending;
    m_rows = std::move(listing.rows);
    m_panel.ShowRows(m_rows, change);
    if (!listing.ok) m_panel.ShowFolderError(m_folder, listing.error);
}

void CFolderListSession::Open(const std::string& documents, const std::string& name, const std::string& oldName) {
    // Also true after an Open that failed: the folder is not prepared a second time.
    if (m_opened) return;
    m_opened = true;
    // The job captures copies instead of this, so the worker does not touch the session's members;
    // they change only in the posted function on the UI thread.
    std::shared_ptr<Shared> shared = m_shared;
    const int agent = m_agent;
    auto self = m_self;
    Queue([shared, agent, self, documents, name, oldName] {
        const LibraryFolder folder = PrepareLibraryFolder(documents, name, oldName);
        // Later jobs work in the folder only when it could be used.
        shared->folder = folder.usable ? folder.path : std::string();
        Listing listing;
        if (!folder.usable) {
            listing.ok = false;
            listing.error = folder.error;
        } else {
            listing = ListBooks(folder.path, agent, [&shared] { return shared->stop.load(); });
        }
        // Held by pointer so that copying the posted function does not copy all the rows.
        auto result = std::make_shared<Listing>(std::move(listing));
        self.Post([path = folder.path, result](CFolderListSession& s) {
            // Set even when the folder is unusable, so that ShowFolderError can name it.
            s.m_folder = path;
            s.Listed(std::move(*result), RowsChange::Listed);
        });
    });
}

void CFolderListSession::Refresh() {
    if (!m_opened) return;
    std::shared_ptr<Shared> shared = m_shared;
    const int agent = m_agent;
    auto self = m_self;
    Queue([shared, agent, self] {
        // After a failed Open the shared folder is empty, and ListBooks then reports an error
        // instead of reading some other directory.
        Listing listing = ListBooks(shared->folder, agent, [&shared] { return shared->stop.load(); });
        auto result = std::make_shared<Listing>(std::move(listing));
        self.Post([result](CFolderListSession& s) { s.Listed(std::move(*result), RowsChange::Listed); });
    });
}

void CFolderListSession::Add(std::vector<std::string> sources) {
    if (!m_opened || sources.empty()) return;
    std::shared_ptr<Shared> shared = m_shared;
    const int agent = m_agent;
    auto self = m_self;
    Queue([shared, agent, self, sources = std::move(sources)] {
        const CopyResult copied = CopyIntoFolder(shared->folder, sources);
        auto listing = std::make_shared<Listing>(ListBooks(shared->folder, agent, [&shared] { return shared->stop.load(); }));
        self.Post([copied, listing](CFolderListSession& s) {
            // The new list goes to the panel before the failure message, so the files that were
            // copied already show by then.
            s.Listed(std::move(*listing), RowsChange::Listed);
            if (!copied.failed.empty()) s.m_panel.ShowAddFailure(copied.lastError);
        });
    });
}

void CFolderListSession::Delete(std::vector<std::string> names) {
    if (!m_opened || names.empty()) return;
    std::shared_ptr<Shared> shared = m_shared;
    const int agent = m_agent;
    auto self = m_self;
    Queue([shared, agent, self, names = std::move(names)] {
        // The folder is listed again even if some names failed, and the panel then gets one
        // failure call for each of those.
        const DeleteResult deleted = DeleteFromFolder(shared->folder, names);
        auto listing = std::make_shared<Listing>(ListBooks(shared->folder, agent, [&shared] { return shared->stop.load(); }));
        self.Post([deleted, listing](CFolderListSession& s) {
            s.Listed(std::move(*listing), RowsChange::Deleted);
            for (const auto& [name, error] : deleted.failed) s.m_panel.ShowDeleteFailure(name, error);
        });
    });
}

void CFolderListSession::Sort(int column) {
    if (column < kNameColumn || column > kAuthorColumn) return;
    // Sorts the UI thread's own rows at once, without a job; the worker has no access to them.
    m_sort.Click(m_rows, column);
    m_panel.ShowRows(m_rows, RowsChange::Sorted);
}

}  // namespace folderlist
