#pragma once
// CThumbnailLoader: decodes the thumbnails of the part of the document around the page being
// read. The document is cut into partitions whose size follows the available memory, each
// partition into sixths; a page's (partition, sixth) position decides which pages are loaded.
// A thread runs per position change; the previous one is told to stop.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/event.h"

class CLBFObject;
class CLBFPage;

// The partition rule, apart from any thread.
struct ThumbnailPartitions {
    struct Position {
        int partition = 0;  // 1-based; 0 for none
        int sixth = 0;      // 1 to 6
        bool operator==(const Position&) const = default;
    };

    int pageCount = 0;
    int perPartition = 0;  // thumbnails a partition holds (T)
    int partitionCount = 1;
    int pagesPerPartition = 0;  // b = n / partition count
    int pagesPerSixth = 1;      // b / 6, at least 1

    // T from the available memory and the file size (bytes): one thumbnail for every 2.25 MB
    // beyond a reserve of 64 MB plus the file less 30 KB a page; 12 when that gives none.
    // Partitions are never so small that a sixth would hold no page.
    static ThumbnailPartitions Compute(int pageCount, int64_t fileSize, int64_t freeBytes);
    // The same with T given.
    static ThumbnailPartitions WithPerPartition(int pageCount, int perPartition);

    Position PositionOf(int page) const;
    // First and last page loaded for a position (inclusive).
    std::pair<int, int> RangeFor(const Position& position) const;
};

// Available memory in bytes (MemAvailable of /proc/meminfo; 0 when unreadable).
int64_t AvailableMemoryBytes();

class CThumbnailLoader {
public:
    // freeBytes < 0 reads the available memory.
    CThumbnailLoader(std::shared_ptr<CLBFObject> document, std::shared_ptr<CLBFPage> pages,
                     int64_t freeBytes = -1);
    // Stops work, signals the threads and waits up to 2 s for them.
    ~CThumbnailLoader();
    CThumbnailLoader(const CThumbnailLoader&) = delete;
    CThumbnailLoader& operator=(const CThumbnailLoader&) = delete;

    // Recomputes the partitions for this much available memory (bytes).
    void SetFreeMemory(int64_t freeBytes);
    ThumbnailPartitions Partitions() const;
    ThumbnailPartitions::Position CurrentPosition() const;

    // Loads the partition around `page` on a thread of its own unless it is the current one.
    void LoadThumbnail(unsigned page);
    // Web documents only: fetches and decodes page's thumbnail on the caller's thread.
    void LoadThumbnailNow(int page);
    // Signals every thumbnail thread to stop; with `wait` waits up to 2 s for them to go.
    void StopThreads(int wait);
    // Running thumbnail threads.
    int RunningThreads() const;

    // The state the loader's threads share with it (opaque).
    struct State;

private:
    std::shared_ptr<State> m_state;
};
