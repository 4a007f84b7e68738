/*
 * Copies the media items of a document container into files in a media folder, unpacks the
 * packages among them and stores the outcomes in the item records. The CLBFObject methods snapshot
 * the records into a MediaJob and run it on a worker thread or on the caller's own. The job reads
 * through a MediaReader and reports by index into MediaShared, whose mutex guards the record names
 * and the list of made files. A stop event ends a job early, and a null records pointer tells a
 * late worker that the document is gone. EndMediaExtraction must run before the records are
 * destroyed, as it cuts that link.
 */
#include "doclib/media_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "doclib/lbf_object.h"
#include "doclib/services.h"
#include "platform/file_io.h"
#include "platform/clock.h"
#include "platform/encoding.h"
#include "platform/paths.h"
#include "platform/byte_order.h"

namespace doclib {
namespace {

constexpr int64_t kFirstBlock = 32768;
constexpr int64_t kPiece = 100000;
// With full pieces this puts about 1,000,000 bytes between two looks at the stop event.
constexpr int kStopCheckPieces = 10;
// A local read that keeps bringing nothing (the container shrank under us) is given up
// after this many tries, 300 ms apart.
constexpr int kEmptyReadLimit = 10;
// The tenth empty read returns without a pause, so a dead read costs nine pauses, 2.7 seconds in
// all.
constexpr int kEmptyReadPauseMs = 300;
// Paths of unpacked files are held to the classic path limit, terminator included.
constexpr size_t kMaxPath = 260;

// Opens the container on the first Begin and keeps the descriptor until destruction. The job holds
// the reader by shared pointer, so a worker that outlives the document can still read.
class FileMediaReader final : public MediaReader {
public:
    explicit FileMediaReader(std::string path) : m_path(std::move(path)) {}
    ~FileMediaReader() override {
        if (m_fd >= 0) TimedIO(IDX_CloseHandle, [this] { return ::close(m_fd); });
    }
    // May be called again: an open descriptor is kept, and after a failed open the next call tries
    // afresh.
    bool Begin() override {
        if (m_fd < 0)
            m_fd = TimedIO(IDX_CreateFile, [this] { return platform::OpenRegularFile(m_path.c_str(), O_RDONLY); });
        if (m_fd < 0) {
            WriteLog("ProcessExtract : Cannot Open LBFFile");
            return false;
        }
        return true;
    }
    // Returns true only when all size bytes are written; size must not be negative, and zero
    // succeeds at once. On false, stopped tells a stop request from a read or write failure, and
    // the bytes written so far stay in fd.
    bool CopyTo(int64_t offset, int64_t size, int fd, platform::Event& stop,
                bool& stopped) override {
        std::vector<uint8_t> buffer(static_cast<size_t>(std::min(size, kPiece)));
        int64_t done = 0;
        int pieces = 0;
        int empty = 0;
        bool first = true;
        while (done < size) {
            // Short reads are normal: done moves by what arrived and the rest is asked for again.
            // For 250000 bytes with full reads the requests are 32768, 100000, 100000 and 17232.
            const int64_t want = std::min(size - done, first ? kFirstBlock : kPiece);
            const ssize_t n = TimedIO(IDX_ReadFile, [&] {
                return ::pread(m_fd, buffer.data(), static_cast<size_t>(want), offset + done);
            });
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                if (!platform::WriteAll(fd, buffer.data(), static_cast<size_t>(n))) {
                    WriteLog("cannot write media file (%d)", errno);
                    return false;
                }
                done += n;
                // Only consecutive empty reads count towards the limit, so a slow but moving
                // source is not given up.
                empty = 0;
                if (first && done >= std::min(size, kFirstBlock)) {
                    first = false;
                    WriteLog("fde");
                }
            } else {
                WriteLog("read err=%d", n < 0 ? errno : 0);
                if (++empty >= kEmptyReadLimit) return false;
                platform::SleepMs(kEmptyReadPauseMs);
            }
            // The stop event is not looked at until the first block is complete. The pass that
            // completes it counts as piece one, so with full reads the first check comes after
            // 32768 + 9 * 100000 = 932768 bytes. Empty reads after that block count as pieces too.
            if (!first && ++pieces % kStopCheckPieces == 0 && stop.IsSet()) {
                stopped = true;
                return false;
            }
        }
        return true;
    }

private:
    std::string m_path;
    int m_fd = -1;
};

// Record names may carry trailing NUL units, which must not reach a file name or a log line. Only
// trailing ones are cut.
std::string StripTerminators(const std::u16string& name) {
    std::u16string s = name;
    while (!s.empty() && s.back() == u'\0') s.pop_back();
    return platform::Utf16ToUtf8(s);
}

// Folds A to Z only, whatever the locale, so record names and unpacked names come out alike on
// every machine.
std::u16string AsciiLower(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Adds a made file to the shared list; false when the document is gone (the caller then
// removes the file itself, as nobody else will).
bool RegisterTempFile(MediaShared& shared, const std::string& path) {
    std::lock_guard lock(shared.mutex);
    if (!shared.records) return false;
    shared.tempFiles.push_back(path);
    return true;
}

}  // namespace

// Returns 1 only after publishing success itself. On 0 the caller publishes the failure, and
// stopped says whether the whole job should end. Names are lower-cased first, so two items that
// differ only in case share one file and the later one truncates it.
int CopyMediaItem(MediaJob& job, const MediaJobItem& item, bool& stopped) {
    stopped = false;
    const std::u16string lowered = AsciiLower(item.name);
    const std::string name = StripTerminators(lowered);
    if (job.mediaFolder.empty() || !platform::MakePrivateDir(job.mediaFolder)) {
        WriteLog("cannot create dir = %s,%d", job.mediaFolder.c_str(), errno);
        return 0;
    }
    // Names come from the container: they must not leave the media folder.
    if (!platform::IsPlainFileName(name)) {
        WriteLog("media name refused [%d] = %s", item.index, name.c_str());
        return 0;
    }
    // An item that runs past the container could only end in a read that never completes.
    if (item.offset < 0 || item.size < 0 ||
        job.mediaBase + item.offset + item.size > job.containerSize) {
        WriteLog("media item [%d] runs past the container (offset 0X%llx, size %lld)", item.index,
                 static_cast<unsigned long long>(item.offset), static_cast<long long>(item.size));
        return 0;
    }
    const std::string path = platform::JoinPath(job.mediaFolder, name);
    // O_NOFOLLOW makes the open fail if a symbolic link already stands at that name, and 0600
    // keeps the file to its owner.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        WriteLog("ProcessExtract : Cannot Create TmpFile[%d] (%d)", item.index, errno);
        return 0;
    }
    // Registered before any data is copied, so a partial file left by a failure or a stop is still
    // deleted with the document. A refusal means the document is gone, which ends the job through
    // stopped.
    if (!RegisterTempFile(*job.shared, path)) {
        ::close(fd);
        ::unlink(path.c_str());
        stopped = true;
        return 0;
    }
    WriteLog("MM file extract start");
    const bool copied =
        job.reader->CopyTo(job.mediaBase + item.offset, item.size, fd, *job.stop, stopped);
    ::close(fd);
    if (!copied) {
        if (stopped) WriteLog("extractmm Stop Event ");
        return 0;
    }
    WriteLog("tmpfile end");

    // Starts from the lowered name with its terminators, not from the trimmed one, so the record
    // keeps any trailing NULs it had.
    std::u16string published = lowered;
    if (EndsWith(name, ".ex")) {
        const int pfd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (pfd < 0) {
            WriteLog("fail createexfile");
            PublishMediaResult(*job.shared, item.index, 0, &published);
            return 0;
        }
        if (job.stop->IsSet()) {
            ::close(pfd);
            stopped = true;
            return 0;
        }
        // A stop during unpacking also comes back as 0 with stopped still false; RunMediaJob then
        // sees the event before its next item.
        const int unpacked = ExtractEXFile(pfd, job.mediaFolder, *job.shared, *job.stop);
        ::close(pfd);
        if (!unpacked) {
            WriteLog("fail extractex file");
            PublishMediaResult(*job.shared, item.index, 0, &published);
            return 0;
        }
        // "name.ex" names the package; the players open the model file "name.x".
        size_t end = published.size();
        while (end > 0 && published[end - 1] == u'\0') --end;
        // For "clip.ex", end is 7: erasing unit 6 leaves "clip.e", and unit 5 then becomes 'x',
        // giving "clip.x". The ".ex" test guarantees at least three units before end.
        published.erase(end - 1, 1);
        published[end - 2] = u'x';
    }
    WriteLog("MM file extract end");
    PublishMediaResult(*job.shared, item.index, 1, &published);
    return 1;
}

std::shared_ptr<MediaReader> MakeFileMediaReader(const std::string& path) {
    return std::make_shared<FileMediaReader>(path);
}

// The scheme may stand anywhere in the name, and the match is case-sensitive. Links have no data
// to copy, so callers publish them as done at once.
bool IsMediaLink(const std::u16string& name) {
    for (const char16_t* scheme : {u"mms:", u"http:", u"urn:"})
        if (name.find(scheme) != std::u16string::npos) return true;
    return false;
}

// Does nothing once the document is gone or when index is out of range. A null name leaves the
// record's name alone, so a caller's second report of a failure keeps the name already published.
void PublishMediaResult(MediaShared& shared, int index, int result, const std::u16string* name) {
    std::lock_guard lock(shared.mutex);
    if (!shared.records || index < 0 || static_cast<size_t>(index) >= shared.records->size())
        return;
    tagMultimediaInfo& record = (*shared.records)[static_cast<size_t>(index)];
    if (name) record.name = *name;
    // The release store pairs with the acquire load in GetMultimediaResult, which reads without
    // the mutex. The name is set first, so a result never becomes visible ahead of it.
    std::atomic_ref<int32_t>(record.extracted).store(result, std::memory_order_release);
}

// Returns 0 only when the container cannot be opened, and then no record is touched. A failed item
// does not end the run. After a stop, the items not yet reached keep their earlier results.
int RunMediaJob(MediaJob& job) {
    if (!job.reader->Begin()) return 0;
    for (const MediaJobItem& item : job.items) {
        WriteLog("extrmm0 : %d", item.index);
        if (job.stop->IsSet()) break;
        WriteLog("extrmm1 : %d", item.index);
        WriteLog("exfd:0x%llx", static_cast<unsigned long long>(item.offset));
        WriteLog("exfs:%s", StripTerminators(item.name).c_str());
        if (IsMediaLink(item.name)) {
            PublishMediaResult(*job.shared, item.index, 1, nullptr);
            continue;
        }
        WriteLog("extrmms : %d", item.index);
        bool stopped = false;
        const int result = CopyMediaItem(job, item, stopped);
        if (!result) PublishMediaResult(*job.shared, item.index, 0, nullptr);
        WriteLog("extrmme : %d", item.index);
        if (stopped) break;
    }
    return 1;
}

// Returns 1 even if the copy failed; the outcome is in the record. It does not test for links,
// which ExtractOneMMFile has already answered.
int RunOneMediaItem(MediaJob& job) {
    if (!job.reader->Begin()) return 0;
    bool stopped = false;
    for (const MediaJobItem& item : job.items)
        if (!CopyMediaItem(job, item, stopped))
            PublishMediaResult(*job.shared, item.index, 0, nullptr);
    return 1;
}

// Unpacks a package into folder. Its first four bytes give the little-endian position of a
// directory, which holds a count followed by the entries. Returns 0 on a malformed package, a
// failed write, a stop or a vanished document; files made by then stay registered for later
// deletion.
int ExtractEXFile(int fd, const std::string& folder, MediaShared& shared, platform::Event& stop) {
    if (fd < 0) {
        WriteLog("Invalid EXFile Handle");
        return 0;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 0;
    const int64_t size = st.st_size;
    uint8_t b[4];
    if (!platform::PReadAll(fd, b, 4, 0)) return 0;
    const int64_t directory = platform::LoadLe32(b);
    if (!platform::PReadAll(fd, b, 4, directory)) return 0;
    // The count is bounded by the bytes left after it: with a size of 1000 and the directory at
    // 896, 100 bytes remain, so at most 5 entries are accepted.
    const uint32_t count = platform::LoadLe32(b);
    WriteLog("media = %u", count);
    // Each entry takes at least 20 bytes: a count the package cannot hold is refused before
    // anything is sized by it.
    if (count > static_cast<uint64_t>(size - directory - 4) / 20) return 0;

    struct Entry {
        std::string name;  // as stored, legacy code page
        uint32_t offset = 0;
        uint32_t size = 0;
    };
    // The whole directory is read before any file is made, so a truncated one leaves nothing on
    // disk.
    std::vector<Entry> entries(count);
    int64_t pos = directory + 4;
    for (Entry& e : entries) {
        uint8_t len[2];
        if (!platform::PReadAll(fd, len, 2, pos)) return 0;
        const size_t n = len[0] | (len[1] << 8);
        e.name.resize(n);
        // An entry is a two-byte name length, the name and 18 more bytes, the last eight being
        // offset and size. With a 5-byte name it takes 25 bytes, its offset field at pos + 17 and
        // its size at pos + 21.
        uint8_t tail[18];
        if ((n > 0 && !platform::PReadAll(fd, e.name.data(), n, pos + 2)) ||
            !platform::PReadAll(fd, tail, 18, pos + 2 + n))
            return 0;
        e.offset = platform::LoadLe32(tail + 10);
        e.size = platform::LoadLe32(tail + 14);
        pos += 2 + static_cast<int64_t>(n) + 18;
    }
    WriteLog("exex1");
    if (folder.empty() || folder.size() + 1 >= kMaxPath || !platform::MakePrivateDir(folder))
        return 0;
    WriteLog("exex2");
    WriteLog("szTmpPath=%s", folder.c_str());

    std::vector<uint8_t> buffer;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        // Unpacked names are lower-cased like the record names, so the name a player
        // opens is the name on disk.
        std::string name;
        if (!platform::LegacyToUtf8(e.name, name)) name.clear();
        name = platform::Utf16ToUtf8(AsciiLower(platform::Utf8ToUtf16(name)));
        const std::string full = platform::JoinPath(folder, name);
        WriteLog("ei.locationtype=%zu,%s", e.name.size(), name.c_str());
        WriteLog("exfile[%zu]=%s", i, full.c_str());
        // Such an entry is skipped without failing the package. The path may have at most 259
        // bytes, leaving one for the terminator.
        if (!platform::IsPlainFileName(name) || full.size() + 1 > kMaxPath) continue;
        const int out =
            ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) {
            WriteLog("cannot create %s (%d)", full.c_str(), errno);
            return 0;
        }
        if (!RegisterTempFile(shared, full)) {
            ::close(out);
            ::unlink(full.c_str());
            return 0;
        }
        // Sized by the piece limit, not by the size the entry claims, so a huge claim cannot force
        // a huge allocation.
        buffer.resize(static_cast<size_t>(std::min<int64_t>(e.size, kPiece)));
        int64_t done = 0;
        int pieces = 0;
        while (done < e.size) {
            const size_t want = static_cast<size_t>(std::min<int64_t>(e.size - done, kPiece));
            const ssize_t n = ::pread(fd, buffer.data(), want, e.offset + done);
            if (n < 0 && errno == EINTR) continue;
            // The package is shorter than its directory says.
            if (n <= 0 || !platform::WriteAll(out, buffer.data(), static_cast<size_t>(n))) {
                ::close(out);
                return 0;
            }
            done += n;
            if (++pieces % kStopCheckPieces == 0 && stop.IsSet()) {
                ::close(out);
                return 0;
            }
        }
        ::close(out);
    }
    return 1;
}

}  // namespace doclib

// --- the document object's side ------------------------------------------------------------

std::shared_ptr<doclib::MediaReader> CLBFObject::MakeMediaReader() {
    return doclib::MakeFileMediaReader(m_path);
}

// A negative only takes all items. The job gets copies and shared pointers, nothing that points
// into this object, so it can outlive it.
std::shared_ptr<doclib::MediaJob> CLBFObject::MakeMediaJob(int only) {
    auto job = std::make_shared<doclib::MediaJob>();
    job->shared = m_media;
    // Without a current event the job gets one of its own, so the job code can use stop without a
    // null check.
    job->stop = m_media->stop ? m_media->stop : std::make_shared<platform::Event>(true, false);
    job->reader = MakeMediaReader();
    job->mediaFolder = m_mediaFolder;
    job->mediaBase = m_lbf.mediaBase;
    job->containerSize = m_fileSize;
    // PublishMediaResult may rewrite names from a worker, so they are copied under the mutex. The
    // index goes along because a result must find its record again.
    std::lock_guard lock(m_media->mutex);
    for (size_t i = 0; i < m_lbf.media.size(); ++i) {
        if (only >= 0 && static_cast<int>(i) != only) continue;
        const tagMultimediaInfo& m = m_lbf.media[i];
        job->items.push_back({static_cast<int>(i), m.name, m.offset, m.size});
    }
    return job;
}

// The caller must already have set running; the thread clears it as its last step. The lambda
// holds the job and not this object, which may be destroyed first.
void CLBFObject::StartMediaThread(std::shared_ptr<doclib::MediaJob> job, bool one) {
    doclib::MediaShared& s = *m_media;
    if (s.thread.Valid() && !s.thread.Wait(0)) s.thread.Detach();  // an earlier, stopped one
    s.thread = StartThread([job, one] {
        if (one) {
            doclib::RunOneMediaItem(*job);
        } else {
            doclib::RunMediaJob(*job);
        }
        job->shared->running = false;
    });
}

void CLBFObject::ExtractMM() {
    doclib::MediaShared& s = *m_media;
    // The exchange tests and claims the flag in one step, so two callers cannot both start a
    // worker.
    if (s.running.exchange(true)) {
        WriteLog("media extraction already running");
        return;
    }
    // Must come before MakeMediaJob, which hands the current event to the job.
    s.stop = std::make_shared<platform::Event>(true, false);
    StartMediaThread(MakeMediaJob(-1), false);
}

// Runs on the calling thread and leaves running untouched, so IsExtractingMedia does not report
// it.
int CLBFObject::ProcessExtract() {
    auto job = MakeMediaJob(-1);
    return doclib::RunMediaJob(*job);
}

// Waits in steps of 100 ms, so an m_extractStopSteps of 20 would allow about two seconds. The
// later Wait covers a thread that has cleared running but not yet exited.
void CLBFObject::StopExtractMM() {
    doclib::MediaShared& s = *m_media;
    if (s.stop) s.stop->Set();
    for (int i = 0; i < m_extractStopSteps && s.running; ++i) platform::SleepMs(100);
    if (s.running) {
        // Never killed: the thread keeps what it touches alive and finds the document gone.
        WriteLog("media extraction did not stop in time; left to end alone");
        s.thread.Detach();
    } else if (s.thread.Valid() && !s.thread.Wait(1000)) {
        s.thread.Detach();
    }
    // Drops only this side's reference: a detached worker holds its own and still sees the event
    // set. The next extraction gets a fresh one.
    s.stop.reset();
}

void CLBFObject::ExtractOneMMFile(int index) {
    if (index < 0 || static_cast<size_t>(index) >= m_lbf.media.size()) return;
    std::u16string name;
    {
        // The name is copied and the lock released before PublishMediaResult, which takes the same
        // mutex.
        std::lock_guard lock(m_media->mutex);
        name = m_lbf.media[static_cast<size_t>(index)].name;
    }
    if (doclib::IsMediaLink(name)) {
        doclib::PublishMediaResult(*m_media, index, 1, nullptr);
        return;
    }
    doclib::MediaShared& s = *m_media;
    if (s.running.exchange(true)) return;
    if (!s.stop) s.stop = std::make_shared<platform::Event>(true, false);
    StartMediaThread(MakeMediaJob(index), true);
}

// Stops the worker first, then cuts the link to the records and takes the file list under one
// lock. A file registered before that is deleted here; one made later is refused by
// RegisterTempFile and removed by its maker, so neither side leaves one behind.
void CLBFObject::EndMediaExtraction() {
    if (!m_media) return;
    StopExtractMM();
    std::vector<std::string> files;
    {
        std::lock_guard lock(m_media->mutex);
        m_media->records = nullptr;
        files.swap(m_media->tempFiles);
    }
    for (const std::string& f : files) ::unlink(f.c_str());
}

std::u16string CLBFObject::GetMultimediaName(int index) const {
    std::lock_guard lock(m_media->mutex);
    if (index < 0 || static_cast<size_t>(index) >= m_lbf.media.size()) return {};
    return m_lbf.media[static_cast<size_t>(index)].name;
}

// Takes no lock, which lets GetMultimediaList call it while holding the mutex. An index out of
// range reads as 0, the same as a failure.
int CLBFObject::GetMultimediaResult(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= m_lbf.media.size()) return 0;
    // The atomic_ref needs a non-const object, hence the cast; the record is only read.
    auto& record = const_cast<tagMultimediaInfo&>(m_lbf.media[static_cast<size_t>(index)]);
    return std::atomic_ref<int32_t>(record.extracted).load(std::memory_order_acquire);
}

std::vector<tagMultimediaInfo> CLBFObject::GetMultimediaList() const {
    std::lock_guard lock(m_media->mutex);
    std::vector<tagMultimediaInfo> copy = m_lbf.media;
    for (size_t i = 0; i < copy.size(); ++i)
        copy[i].extracted = GetMultimediaResult(static_cast<int>(i));
    return copy;
}

bool CLBFObject::IsExtractingMedia() const { return m_media->running; }

std::vector<std::string> CLBFObject::GetTempFiles() const {
    std::lock_guard lock(m_media->mutex);
    return m_media->tempFiles;
}
