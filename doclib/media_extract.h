#pragma once
// Copying the media items embedded in a container into the document's media folder, on a
// background thread. What the thread touches is shared with the document object, so a
// thread that outlives a bounded stop never reaches a destroyed document.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "doclib/kvr_records.h"
#include "platform/event.h"
#include "platform/thread.h"

namespace doclib {

// Where one extraction reads item bytes from: the container file or its web server.
class MediaReader {
public:
    virtual ~MediaReader() = default;
    // Opens the container or reaches the server; false (logged) when it cannot.
    virtual bool Begin() = 0;
    // Copies `size` bytes at container offset `offset` to fd. `stopped` is set when the stop
    // event ended the copy. False on any failure.
    virtual bool CopyTo(int64_t offset, int64_t size, int fd, platform::Event& stop,
                        bool& stopped) = 0;
};

// Reads items from a local container file.
std::shared_ptr<MediaReader> MakeFileMediaReader(const std::string& path);

// What a document and its extraction threads share.
struct MediaShared {
    std::mutex mutex;  // guards the records' names (through `records`) and tempFiles
    std::vector<tagMultimediaInfo>* records = nullptr;  // null once the document is gone
    std::vector<std::string> tempFiles;
    std::atomic<bool> running{false};
    std::shared_ptr<platform::Event> stop;  // the current extraction's stop event
    platform::Thread thread;                // touched by the document's own thread only
};

// One item as the thread copies it (a snapshot taken when the extraction starts).
struct MediaJobItem {
    int index = 0;
    std::u16string name;
    int64_t offset = 0;
    int64_t size = 0;
};

struct MediaJob {
    std::shared_ptr<MediaShared> shared;
    std::shared_ptr<platform::Event> stop;
    std::shared_ptr<MediaReader> reader;
    std::string mediaFolder;  // the document's media folder
    int64_t mediaBase = 0;
    int64_t containerSize = 0;
    std::vector<MediaJobItem> items;
};

// Copies every item of the job; 0 when the container cannot be opened or the server reached.
int RunMediaJob(MediaJob& job);

// Copies one item into the media folder (unpacking a ".ex" package) and publishes its result
// and name. `stopped` is set when the stop event ended it.
int CopyMediaItem(MediaJob& job, const MediaJobItem& item, bool& stopped);
// Copies the job's items (one, for an on-demand extraction) after opening the reader.
int RunOneMediaItem(MediaJob& job);

// True for names that are outside addresses ("mms:", "http:", "urn:"), which are not copied.
bool IsMediaLink(const std::u16string& name);

// Unpacks a ".ex" package (open for reading) into `folder`; every file made is added to the
// shared temporary-file list. 1 on success.
int ExtractEXFile(int packageFd, const std::string& folder, MediaShared& shared,
                  platform::Event& stop);

// Sets the record's result and name once an item is done (under the shared lock).
void PublishMediaResult(MediaShared& shared, int index, int result, const std::u16string* name);

}  // namespace doclib
