#pragma once
// A download on its way into its file. The thread that receives the bytes only copies them
// into blocks of a fixed pool; one thread writes the blocks to the file, another digests them.
// A block goes back to the pool when both are done with it, so nothing is allocated while the
// bytes flow and the receiver never waits for the disk or the digest unless the whole pool is
// ahead of them. A third thread makes what is written durable every few megabytes, so the
// flush a finished download needs before it may be renamed into place finds little left: a
// little data, and a file system journal committed moments before. That last flush runs while
// the digester finishes the final blocks; the digest is the slowest of the three, so the
// blocks are kept small and what it still owes once the last byte arrives is little.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "companions/common/md5.h"

class DownloadPipeline {
public:
    static constexpr size_t kBlockSize = size_t {256} << 10;
    static constexpr size_t kBlocks = 16;

    // `fd` is written from its current offset; it stays the caller's to close.
    explicit DownloadPipeline(int fd);
    // Stops the threads; a pipeline given up without Finish leaves the file as far as written.
    ~DownloadPipeline();
    DownloadPipeline(const DownloadPipeline&) = delete;
    DownloadPipeline& operator=(const DownloadPipeline&) = delete;

    // Takes the next bytes; false once a write has failed (Finish tells the error).
    bool Feed(const uint8_t* data, size_t size);
    // Writes what is left and, when `durable`, waits until the file's data is on the disk.
    // Gives the digest of everything fed, or false with the errno of the failed write or flush.
    bool Finish(bool durable, std::string& digest, int& error);

private:
    struct Block {
        std::unique_ptr<uint8_t[]> data;
        size_t size = 0;
        int users = 0;  // the writer and the digester, until each is done with it
    };
    void Submit();
    void Release(size_t index);
    void WriteBlocks();
    void DigestBlocks();
    void FlushWritten();
    void Stop();

    const int m_fd;
    std::vector<Block> m_blocks;
    std::deque<size_t> m_free, m_toWrite, m_toDigest;
    static constexpr size_t kNone = static_cast<size_t>(-1);
    size_t m_filling = kNone;  // the block the receiver is copying into
    bool m_closed = false;
    int64_t m_written = 0;  // bytes the writer has put into the file
    std::atomic<int> m_error {0};  // set under the mutex, read anywhere
    Md5Stream m_md5;
    std::mutex m_mutex;
    std::condition_variable m_freed, m_writable, m_digestible, m_flushable;
    std::thread m_writer, m_digester, m_flusher;
};
