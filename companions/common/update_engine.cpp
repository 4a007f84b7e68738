/*
 * Downloads the files of an update list into a private temporary folder, checks each against its
 * listed size and digest, and puts them into the install folder as one journaled replacement. Run
 * drives the sequence: Download for each record, then Replace, then UpdateAgentControl unless the
 * product index is 3; a failure goes to Cleanup instead. The temporary path in each record is the
 * state they share: Run sets it, Replace moves it to the staged file and clears it once installed,
 * and Cleanup deletes what it still names. Reports reach the dialog through Send, which runs them
 * on the UI thread from values stored beforehand.
 */
#include "companions/common/update_engine.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>

#include "companions/common/agent_registration.h"
#include "companions/common/companion_utils.h"
#include "companions/common/download_pipeline.h"
#include "companions/common/install_record.h"
#include "companions/common/md5.h"
#include "companions/common/update_journal.h"
#include "companions/common/update_log.h"
#include "companions/common/updater_utils.h"
#include "net/stream_get.h"
#include "platform/ipc.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

constexpr int kSinkWaitMs = 30000;
// Progress goes to the dialog at most this often (and at each file's end).
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr long kReceiveBuffer = 512 * 1024;
// FILETIME counts 100-nanosecond ticks from 1 January 1601; this is the tick count at 1 January
// 1970, so subtracting it gives ticks of Unix time.
constexpr uint64_t kFiletimeUnixEpoch = 116444736000000000ull;

// The line is an argument to a fixed "%s", so a percent sign in a path or an address is printed as
// it stands and not read as a format.
void Log(const std::string& line) { UpdateLogPrintf("%s", line.c_str()); }

// 0 to 65535, for temporary names.
unsigned NextRandom16() {
    // The generator's state is shared by every caller, so the mutex guards it. The process id in
    // the seed gives two programs started at the same clock tick different sequences.
    static std::mutex mutex;
    static std::minstd_rand generator(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                                      static_cast<unsigned>(::getpid()));
    std::lock_guard lock(mutex);
    return static_cast<unsigned>(generator() % 65536u);
}

bool EndsWithNoCase(const std::string& text, const char* tail) {
    // The length test comes first: for a text shorter than the tail, the pointer arithmetic after
    // it would start before the text.
    const size_t n = std::strlen(tail);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}


// write may take fewer bytes than offered, so the loop goes on from where it stopped, and an
// interrupted call is repeated. On false, errno still tells the caller why. A size of 0 succeeds
// without a write.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies `from` into a new file `to` (which must not exist) with `mode`, synced.
bool CopyNew(const std::string& from, const std::string& to, unsigned mode, std::string& why) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so a
    // link's target is not copied in its place.
    int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        why = from + ": " + std::strerror(errno);
        return false;
    }
    // O_EXCL refuses a name that exists, so callers unlink the target first. The mode given here
    // is reduced by the process's umask; a caller that needs the exact bits sets them afterwards
    // with chmod.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) {
        why = to + ": " + std::strerror(errno);
        ::close(in);
        return false;
    }
    std::vector<uint8_t> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (n > 0 && !WriteAll(out, buffer.data(), static_cast<size_t>(n)))) {
            ok = false;
            break;
        }
        if (n == 0) break;
    }
    // The data is on the disk before the caller renames the copy into place; otherwise a power
    // loss could leave the final name on an incomplete file.
    if (ok && ::fsync(out) != 0) ok = false;
    // errno is read before the two closes, which may change it.
    if (!ok) why = to + ": " + std::strerror(errno);
    ::close(in);
    ::close(out);
    if (!ok) ::unlink(to.c_str());
    return ok;
}

// "/a/b" gives "/a"; "/a" and a name without a slash both give "/". A walk upwards therefore
// always ends at the root.
std::string Parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// The folders of the chain above `folder` (itself included) that do not exist yet, top first.
std::vector<std::string> MissingFolders(const std::string& folder) {
    std::vector<std::string> missing;
    struct stat st {};
    // Climbs until a folder exists or the root is reached, putting each parent in front. With only
    // /opt present, /opt/a/b gives /opt/a, then /opt/a/b, which is the order mkdir needs.
    for (std::string f = folder; f.size() > 1 && ::stat(f.c_str(), &st) != 0; f = Parent(f))
        missing.insert(missing.begin(), f);
    return missing;
}

std::string ReadText(const std::string& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

}  // namespace

bool SetFileTimes(const std::string& path, uint64_t /*creationTime*/, uint64_t writeTime) {
    // The subtraction is made unsigned and then read as signed, so a date before 1970 becomes a
    // negative tick count.
    const int64_t ticks = static_cast<int64_t>(writeTime - kFiletimeUnixEpoch);
    int64_t seconds = ticks / 10000000, rest = ticks % 10000000;
    // Division rounds towards zero, but tv_nsec must not be negative, so a second is borrowed. One
    // tick before 1970 is -1: seconds 0 and rest -1 become seconds -1 and rest 9999999, that is
    // 999999900 nanoseconds.
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = static_cast<long>(rest * 100);
    // utimensat sets the access and the modification time, and both get the write time. It has no
    // field for a creation time, which is why that parameter is unnamed.
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Chooses by content, not by name: an ELF header or a "#!" line makes the file executable. A file
// that cannot be opened counts as zero bytes read and gets 0644.
unsigned NewFileMode(const std::string& path) {
    char head[4] = {};
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ssize_t n = fd >= 0 ? ::read(fd, head, sizeof head) : 0;
    if (fd >= 0) ::close(fd);
    // The literal is split because E is a hexadecimal digit: written as one string, the escape
    // \x7f would take it in as well.
    const bool elf = n == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0;
    const bool script = n >= 2 && head[0] == '#' && head[1] == '!';
    return elf || script ? 0755 : 0644;
}

bool RecoverInterruptedUpdate(const std::string& installFolder) {
    return UpdateJournal::Recover(installFolder, Log);
}

bool RecoverInterruptedUpdateAtStart() {
    // An updater at work owns its journal; it is left to it.
    if (platform::NamedMutex::Exists("Palimorine_ReaderUpdate") || platform::NamedMutex::Exists("Palimorine_PublisherUpdate"))
        return false;
    // Both products are tried even when the first one had something to recover; one without an
    // install folder is passed over.
    bool any = false;
    for (Product product : {Product::Reader, Product::Publisher}) {
        const std::string install = FindProductInstallFolder(product);
        if (!install.empty() && RecoverInterruptedUpdate(install)) any = true;
    }
    return any;
}

// Adds the current time to a report from Download and hands it on to the engine.
void CUpdateEngine::CBindProgress::OnProgress(uint32_t progress, uint32_t maximum) {
    static time_t now;
    now = std::time(nullptr);
    m_engine->OnProgress(progress, maximum, now);
}

// The progress helper is given a pointer to this engine, so the engine must stay at its address
// while downloads report through it.
CUpdateEngine::CUpdateEngine(UpdateSinkHandle dialog, int productIndex, CUpdateList* list)
    : m_list(list), m_dialog(std::move(dialog)), m_productIndex(productIndex), m_bindProgress(this) {
#ifdef QUORVANE_UPDATE_TEST_HOOKS
    // Test builds: QUORVANE_TEST_UPDATE_STOP="<step>:<index>" stops the replacement there for
    // good, so a test can kill the program at that instant.
    if (const char* stop = std::getenv("QUORVANE_TEST_UPDATE_STOP"); stop && std::strchr(stop, ':')) {
        // The value is split at its first colon: "staged:1" stops after the second entry is
        // staged. The steps that belong to no entry pass -1, so "journal:-1" stops right after the
        // journal is begun.
        const std::string text = stop;
        const std::string step = text.substr(0, text.find(':'));
        const int index = std::atoi(text.c_str() + text.find(':') + 1);
        m_stepHook = [step, index](const char* at, int i) {
            if (step != at || index != i) return;
            UpdateLogPrintf("test stop at %s %d", at, i);
            std::printf("paused\n");
            // Output to a pipe is buffered, and the program sleeps from here on, so without the
            // flush a waiting test would never read the line.
            std::fflush(stdout);
            // pause returns after a handled signal, hence the loop.
            for (;;) ::pause();
        };
    }
#endif
}

void CUpdateEngine::Send(void (IUpdateSink::*report)()) {
    if (!m_dialog.Alive()) return;
    // The lambda holds its own copy of the handle and nothing of the engine, so it does not depend
    // on the engine when it runs on the UI thread.
    UpdateSinkHandle dialog = m_dialog;
    platform::UiCallSync([dialog, report] { dialog.With([report](IUpdateSink& sink) { (sink.*report)(); }); },
                         kSinkWaitMs);
}

// The sink's methods take no arguments, so the values must be stored before Send. The byte count
// kept here covers the files already completed; the current file's share is in the progress value.
void CUpdateEngine::OnProgress(uint32_t progress, uint32_t maximum, time_t when) {
    m_progress = progress;
    m_progressMax = maximum;
    m_lastProgressTime = when;
    m_bytesAtProgress = m_completedBytes;
    Send(&IUpdateSink::OnUpdateProgress);
}

void CUpdateEngine::NotifyFinished() { Send(&IUpdateSink::OnUpdateFinished); }

// The name is the clock count followed directly by the random number: 123 and 45 give "12345.tmp".
// False means it did not fit. A repeat is unlikely rather than impossible; Download's exclusive
// open refuses one.
bool CUpdateEngine::MakeTempFileName(char* buffer, size_t capacity) {
    const long long counter = std::chrono::steady_clock::now().time_since_epoch().count();
    const int n = std::snprintf(buffer, capacity, "%lld%d.tmp", counter, static_cast<int>(NextRandom16()));
    return n >= 0 && static_cast<size_t>(n) < capacity;
}

// No slash is put between the two parts, so the base address or the record's path has to bring it.
std::string CUpdateEngine::FileUrl(const tagUpdateRecord& record) const {
    return m_list->GetBaseUrl() + EscapeUrlPath(record.url);
}

// Fetches one address into a new file and returns its digest; comparing that with the list is the
// caller's task. On false the digest is empty, `why` holds the reason, and a partly written file
// may remain for the caller to delete.
bool CUpdateEngine::Download(const std::string& url, const std::string& path, uint32_t expectedSize,
                             std::string& why, std::string& digest) {
    digest.clear();
    // Stays 0 for a network failure and holds an error number only when the local file could not
    // be opened or written; Run uses it to recognise a full disk.
    m_downloadError = 0;
    if (strncasecmp(url.c_str(), "http://", 7) != 0 && strncasecmp(url.c_str(), "https://", 8) != 0) {
        why = "not an http(s) address";
        return false;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_downloadError = errno;
        why = std::strerror(errno);
        return false;
    }
    uint64_t received = 0;
    // A server that sends more than the listed size is sending the wrong file (or an endless
    // one): one byte past the size proves it, and nothing more is written.
    const uint64_t limit = uint64_t {expectedSize} + 1;
    bool tooLarge = false;
    // Written and digested as it arrives, on threads of their own: the file lies in this
    // run's private folder meanwhile.
    DownloadPipeline pipeline(fd);
    auto lastReport = std::chrono::steady_clock::now();
    net::StreamRequest request;
    request.url = url;
    request.headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
    request.timeouts = m_timeouts;
    // Fewer, larger hand-overs leave the receiving thread's core to the digest.
    request.bufferSize = kReceiveBuffer;
    request.abort = [this] { return m_abort.load(); };
    request.acceptStatus = [](long status) { return status == 200; };
    request.sink = [&](const uint8_t* data, size_t size) {
        // The chunk that crosses the limit is cut to it. With 1000 bytes listed the limit is 1001:
        // if 900 have arrived and 200 more come, 101 are kept.
        if (received + uint64_t {size} > limit) {
            tooLarge = true;
            size = static_cast<size_t>(limit - received);
        }
        if (!pipeline.Feed(data, size)) return false;
        received += size;
        // Updated with each chunk, while the report to the dialog below is held to one per
        // interval.
        m_receivedLive = static_cast<uint32_t>(received);
        if (tooLarge) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastReport >= kProgressInterval) {
            lastReport = now;
            m_bindProgress.OnProgress(static_cast<uint32_t>(received), expectedSize);
        }
        return !m_abort.load();
    };
    // The start of each file is a report of its own, so the wait for the next connection is
    // no silence to the dialog's stall watch.
    m_receivedLive = 0;
    m_bindProgress.OnProgress(0, expectedSize);
    net::StreamResult result = net::StreamGet(request);
    int writeError = 0;
    // The pipeline writes to the descriptor on its own threads, so Finish has to return before the
    // descriptor is closed.
    const bool complete = result.end == net::StreamEnd::kComplete;
    // Durable before it is ever renamed into the install.
    const bool written = pipeline.Finish(complete, digest, writeError);
    ::close(fd);
    m_downloadError = written ? 0 : writeError;
    // The order matters: a failed write or an oversized file makes the sink stop the transfer, so
    // the stream's own result would then show only the consequence. The local causes are therefore
    // tested first.
    if (!written && writeError != 0) why = std::strerror(writeError);
    else if (tooLarge) why = "more than the listed " + std::to_string(expectedSize) + " bytes";
    else if (result.end == net::StreamEnd::kRefused) why = "HTTP status " + std::to_string(result.status);
    else if (!complete)
        why = std::string(net::StreamEndName(result.end)) + (result.error.empty() ? "" : ": " + result.error);
    else {
        // The last chunks may fall inside the progress interval, so the file's end is reported
        // separately.
        m_bindProgress.OnProgress(static_cast<uint32_t>(received), expectedSize);
        return true;
    }
    digest.clear();
    return false;
}

// Returns 0 when a download, a check or the replacement failed; otherwise 1, or what
// UpdateAgentControl returned.
int32_t CUpdateEngine::Run() {
    const auto& records = m_list->Records();
    m_fileCount = m_list->GetFileCount();
    m_totalBytes = m_list->GetTotalBytes();
    UpdateLogPrintf("update %ld files, %ldByte", static_cast<long>(m_fileCount), static_cast<long>(m_totalBytes));
    m_startTime = std::time(nullptr);
    const std::string install = m_list->GetInstallFolder();
    // A replacement cut short earlier is dealt with before Replace begins a new journal for the
    // same folder.
    RecoverInterruptedUpdate(install);

    bool failed = false;
    // mkdtemp overwrites the six X's in this string, which then holds the path of the folder it
    // made.
    std::string pattern = platform::JoinPath(m_list->GetTempFolder(), "update-XXXXXX");
    if (m_list->GetTempFolder().empty() || ::mkdtemp(pattern.data()) == nullptr) {  // mode 0700
        Log("no private temporary folder for the downloads");
        m_errors += "temp : 다운로드 실패";
        failed = true;
    } else {
        m_privateTemp = pattern;
    }

    for (size_t i = 0; !failed && i < records.size(); ++i) {
        tagUpdateRecord& record = *records[i];
        m_currentIndex = static_cast<int32_t>(i + 1);
        m_currentName = record.name;
        const std::string url = FileUrl(record);
        // At most 20 characters of counter, 5 of random number and 4 of ending fit easily, so the
        // result is not tested. A record's own name is never used as a path in the temporary
        // folder.
        char name[64];
        MakeTempFileName(name, sizeof name);
        const std::string temp = platform::JoinPath(m_privateTemp, name);
        UpdateLogPrintf("download from update server : %s", url.c_str());
        std::string why, digest;
        if (!Download(url, temp, static_cast<uint32_t>(record.size), why, digest)) {
            ::unlink(temp.c_str());
            UpdateLogPrintf("Fail to download file : %s (0x%x) = %s", temp.c_str(), 0, record.name.c_str());
            Log("download of " + url + " failed: " + why);
            m_errors += record.name + " : 다운로드 실패";
            // A file larger than the quota or the file system allows is no room either.
            m_noSpace = m_downloadError == ENOSPC || m_downloadError == EDQUOT || m_downloadError == EFBIG;
            failed = true;
            break;
        }
        record.tempPath = temp;
        struct stat st {};
        // Download refuses an oversized file but accepts a transfer that ended early and normally,
        // so the length is compared here too, in its low 32 bits.
        const bool sized = ::stat(temp.c_str(), &st) == 0 &&
                           static_cast<uint32_t>(st.st_size) == static_cast<uint32_t>(record.size);
        if (digest.empty() || strcasecmp(digest.c_str(), record.checksum.c_str()) != 0 || !sized) {
            UpdateLogPrintf("Fail to checksum file : %s (0x%x) = ", temp.c_str(), 0);
            m_errors += record.name + " : 체크섬 오류";
            failed = true;
            break;
        }
        // Added as unsigned numbers, where an overflow wraps; in signed arithmetic it would be
        // undefined.
        m_completedBytes = static_cast<int32_t>(static_cast<uint32_t>(m_completedBytes) + static_cast<uint32_t>(record.size));
    }
    // Sent after a failed download as well, before the outcome is looked at.
    Send(&IUpdateSink::OnUpdateDownloaded);
    // Replace runs only when every record passed its checks, so a failed download leaves the
    // installed files as they were.
    if (failed || !Replace()) {
        Cleanup();
        return 0;
    }
    int32_t result = 1;
    if (m_productIndex != 3) {
        Log("Update Reader");
        result = UpdateAgentControl();
    }
    // The error code overload does not throw, so a leftover temporary file cannot turn a finished
    // update into a failure.
    std::error_code ignored;
    std::filesystem::remove_all(m_privateTemp, ignored);
    return result;
}

// Works in a fixed order: plan, journal, folders, staging, swap, commit. Until the commit, a
// failure rolls the journal back and returns false.
bool CUpdateEngine::Replace() {
    const auto& records = m_list->Records();
    const std::string install = m_list->GetInstallFolder();
    // Returns false itself, so a failing step can log, record the message and leave in one
    // statement.
    auto copyFailed = [this](const std::string& destination) {
        UpdateLogPrintf("Err CopyFile : %s", destination.c_str());
        m_errors += destination + " : 임시 다운로드된 파일을 설치 폴더로 복사 실패 / ";
        return false;
    };

    // The plan: every destination, the folders to make, and the list of installed files with
    // the new files added, all replaced in one step.
    std::vector<ReplaceEntry> entries;
    std::vector<std::string> folders;
    std::set<std::string> seen;
    std::vector<std::string> added;
    for (const auto& r : records) {
        const std::string destination = r->localFolder + "/" + r->name;
        // A folder in a file's place is no old file: it is never moved aside, and the new
        // file's rename onto it fails, which rolls the update back.
        struct stat st {};
        // lstat looks at the name itself, so a symbolic link counts as an old file even when its
        // target is gone.
        const bool had = ::lstat(destination.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
        entries.push_back({destination, had});
        // The set keeps a folder shared by several files from being planned twice. Files in a/b
        // and a/c, with none of these present, give a, a/b, a/c: parents still come first.
        for (const std::string& f : MissingFolders(r->localFolder))
            if (seen.insert(f).second) folders.push_back(f);
        // The slash belongs to the comparison: without it /opt/app2/x would count as inside
        // /opt/app. A file /opt/app/bin/x is listed as bin/x.
        const std::string prefix = install + "/";
        // A new install lists every file it puts into the folder; an update, the new ones.
        if ((m_writesInstalledList || (!had && !platform::FileExists(destination))) &&
            destination.compare(0, prefix.size(), prefix) == 0)
            added.push_back(destination.substr(prefix.size()));
    }
    const std::string listPath = platform::JoinPath(install, kInstalledFilesList);
    std::string listText;
    const bool hadList = platform::FileExists(listPath);
    // An update does not create a list where there is none: it would name only the new files and
    // leave out the rest of the install.
    const bool keepList = !added.empty() && (hadList || m_writesInstalledList);
    if (keepList) {
        if (hadList) listText = ReadText(listPath);
        // Without this, the first added name would be joined to a last line that has no newline.
        if (!listText.empty() && listText.back() != '\n') listText += '\n';
        std::set<std::string> listed;
        for (size_t start = 0; start < listText.size();) {
            const size_t end = listText.find('\n', start);
            // For a last line without a newline `end` is npos, and the count is then so large that
            // substr takes the rest of the text.
            listed.insert(listText.substr(start, end - start));
            start = end == std::string::npos ? listText.size() : end + 1;
        }
        // The list names itself, as the install target's does.
        if (!hadList) added.push_back(kInstalledFilesList);
        for (const std::string& a : added)
            if (listed.insert(a).second) listText += a + "\n";
        for (const std::string& f : MissingFolders(Parent(listPath)))
            if (seen.insert(f).second) folders.push_back(f);
        // The list must stay the last entry: the staging loop pairs entry i with record i and
        // knows the list by its index, records.size().
        entries.push_back({listPath, hadList});
    }

    UpdateJournal journal(install, Log);
    // The journal is begun before the first change to the install folder. If that fails nothing
    // has been changed, so there is nothing to roll back.
    if (!journal.Begin(entries, folders)) return copyFailed(UpdateJournal::PathIn(install));
    Step("journal", -1);
    auto fail = [&](const std::string& destination) {
        journal.RollBack();
        return copyFailed(destination);
    };

    for (const std::string& f : folders)
        if (::mkdir(f.c_str(), 0755) != 0 && errno != EEXIST) {
            Log("folder " + f + " cannot be made: " + std::strerror(errno));
            return fail(f);
        }
    // Stage each verified file beside its destination: its mode, then its times.
    for (size_t i = 0; i < entries.size(); ++i) {
        const ReplaceEntry& e = entries[i];
        // The staged file lies in the destination's own folder, so the later rename stays on one
        // file system and replaces the old file in a single step.
        const std::string staged = e.Staged();
        ::unlink(staged.c_str());
        std::string why;
        unsigned mode = 0644;
        struct stat old {};
        const bool list = keepList && i == records.size();
        const std::string source = list ? std::string() : records[i]->tempPath;
        // A replaced file passes its permission bits on to the new one; only a file without a
        // predecessor gets its mode from its content.
        if (e.hadOld && ::stat(e.destination.c_str(), &old) == 0) mode = old.st_mode & 07777;
        else if (!list) mode = NewFileMode(source);
        bool ok;
        if (list) {
            int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            ok = fd >= 0 && WriteAll(fd, reinterpret_cast<const uint8_t*>(listText.data()), listText.size()) &&
                 ::fsync(fd) == 0;
            if (!ok) why = std::strerror(errno);
            if (fd >= 0) ::close(fd);
        } else if (::rename(source.c_str(), staged.c_str()) == 0) {
            ok = ::chmod(staged.c_str(), mode) == 0;
            if (!ok) why = std::strerror(errno);
            // The verified download now lies beside its destination.
            if (ok) records[i]->tempPath = staged;
        } else {
            // Reached when the rename failed, for instance because the temporary folder is on
            // another file system. The chmod restores the bits that the umask took from the new
            // file's mode.
            ok = CopyNew(source, staged, mode, why) && ::chmod(staged.c_str(), mode) == 0;
        }
        if (!ok) {
            Log("staging " + e.destination + " failed: " + why);
            return fail(e.destination);
        }
        if (!list) {
            const tagUpdateRecord& r = *records[i];
            // Joins the two 32-bit halves; the cast comes before the shift, which would otherwise
            // push the high half out of a 32-bit value. High 1 and low 2 give 4294967298.
            const uint64_t written = (uint64_t(r.writeHigh) << 32) | r.writeLow;
            // A list without dates leaves the file its time of arrival, not the year 1601.
            if (written != 0) SetFileTimes(staged, (uint64_t(r.creationHigh) << 32) | r.creationLow, written);
        }
        Step("staged", static_cast<int>(i));
    }
    // The staged names are made durable before the first swap. The set syncs each folder once,
    // however many files it receives.
    std::set<std::string> touched;
    for (const ReplaceEntry& e : entries) touched.insert(Parent(e.destination));
    for (const std::string& f : touched) SyncFolder(f);

    for (size_t i = 0; i < entries.size(); ++i) {
        const ReplaceEntry& e = entries[i];
        // The old file keeps its name until the new one is renamed over it: its backup is a
        // second name of it, so no program (the launcher least of all) is ever missing. A file
        // system without such names gets the backup by a rename instead.
        if (e.hadOld) {
            ::unlink(e.Backup().c_str());
            bool kept = ::link(e.destination.c_str(), e.Backup().c_str()) == 0;
            if (!kept && (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK)) {
                Log("no second name for " + e.destination + " (" + std::strerror(errno) + "); it is moved aside instead");
                kept = ::rename(e.destination.c_str(), e.Backup().c_str()) == 0;
            }
            if (!kept) {
                // Saved at once, since the logging below may change errno.
                const int err = errno;
                UpdateLogPrintf("Err DeleteFile : %s(%d)", e.destination.c_str(), err);
                m_errors += e.destination + " : 이전 버전 파일 삭제 실패 / ";
                journal.RollBack();
                return false;
            }
        }
        Step("backup", static_cast<int>(i));
        if (::rename(e.Staged().c_str(), e.destination.c_str()) != 0) {
            Log("rename onto " + e.destination + " failed: " + std::strerror(errno));
            return fail(e.destination);
        }
        Step("installed", static_cast<int>(i));
    }
    // The renames are made durable before the commit, so the journal does not record as finished a
    // swap that a power loss could still undo.
    for (const std::string& f : touched) SyncFolder(f);
    if (!journal.Commit()) return fail(UpdateJournal::PathIn(install));
    Step("committed", -1);
    journal.Finish();

    const std::string dataFolder = ProductDataFolder(m_productIndex == 3 ? Product::Publisher : Product::Reader);
    for (const auto& r : records) {
        const std::string destination = r->localFolder + "/" + r->name;
        // Only the last three letters are compared, in either case. This copy is made after the
        // commit, so a failure here leaves the update successful.
        if (EndsWithNoCase(destination, "KVR") && !dataFolder.empty() && CreateFolderChain(dataFolder)) {
            const std::string copy = platform::JoinPath(dataFolder, r->name);
            // The copy is written under a second name and renamed over the old one, so a reader of
            // the data folder finds the old file or the whole new one.
            const std::string next = copy + ".quorvane-new";
            std::string why;
            ::unlink(next.c_str());
            if (CopyNew(destination, next, 0644, why) && ::rename(next.c_str(), copy.c_str()) != 0)
                ::unlink(next.c_str());
        }
        UpdateLogPrintf("Updated : %s", destination.c_str());
        // The staged name has gone with the rename, so the record no longer owns a file to delete.
        r->tempPath.clear();
    }
    return true;
}

void CUpdateEngine::Cleanup() {
    // Deleting the private folder alone would not do: Replace may already have moved a download
    // beside its destination, and the record's path then points there.
    for (const auto& r : m_list->Records()) {
        if (!r->tempPath.empty()) ::unlink(r->tempPath.c_str());
        r->tempPath.clear();
    }
    std::error_code ignored;
    if (!m_privateTemp.empty()) std::filesystem::remove_all(m_privateTemp, ignored);
    for (const auto& r : m_list->Records()) {
        // After a failed update, a listed setup program that is missing from its folder is fetched
        // on its own. This comes after the private folder is gone, as the new download goes to the
        // temporary folder above it.
        const bool setup = strcasecmp(r->name.c_str(), "castelbrook.exe") == 0 ||
                           strcasecmp(r->name.c_str(), ProgramFileName("Castelbrook.exe").c_str()) == 0;
        if (setup && !platform::FileExists(r->localFolder + "/" + r->name)) FetchSetupPrompt(*r);
    }
}

void CUpdateEngine::FetchSetupPrompt(const tagUpdateRecord& record) {
    const std::string path = platform::JoinPath(m_list->GetTempFolder(),
                                                m_productIndex == 3 ? "castelbrook_publisher" : "castelbrook_reader");
    ::unlink(path.c_str());
    // The conditions run in order: the file is created without execute permission and gets it only
    // after its digest matched the list.
    std::string why, digest;
    // It is started after the failure, so it is kept only when it is the listed file.
    bool ok = Download(FileUrl(record), path, static_cast<uint32_t>(record.size), why, digest) &&
              strcasecmp(digest.c_str(), record.checksum.c_str()) == 0 && ::chmod(path.c_str(), 0700) == 0;
    if (ok) {
        Log("castelbrook download ok");
        m_setupPromptPath = path;
    } else {
        ::unlink(path.c_str());
        Log("castelbrook download failed");
        m_setupPromptPath.clear();
    }
}
