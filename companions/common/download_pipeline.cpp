/*
 * Carries received bytes through a fixed pool of blocks to a file and an MD5 digest at once. Feed
 * fills a block and Submit puts its index on the writer's and the digester's queues; the last of
 * the two to call Release returns it to the free list. One mutex guards the queues, the user
 * counts, m_closed and m_written, while m_error is atomic so that Feed can check it without
 * locking. Feed and Finish belong to a single thread, since m_filling has no lock. Closing lets
 * the writer and the digester drain their queues before they leave.
 */
#include "companions/common/download_pipeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// What is written is made durable in steps of this size while the download goes on.
constexpr int64_t kFlushStep = int64_t {8} << 20;

}  // namespace

DownloadPipeline::DownloadPipeline(int fd) : m_fd(fd), m_blocks(kBlocks) {
    for (size_t i = 0; i < kBlocks; ++i) {
        m_blocks[i].data = std::make_unique<uint8_t[]>(kBlockSize);
        m_free.push_back(i);
    }
    // The threads start last because they use the pool and the queues at once.
    m_writer = std::thread([this] { WriteBlocks(); });
    m_digester = std::thread([this] { DigestBlocks(); });
    m_flusher = std::thread([this] { FlushWritten(); });
}

// Needed even after a failed download: destroying a std::thread that is still joinable ends the
// program.
DownloadPipeline::~DownloadPipeline() { Stop(); }

bool DownloadPipeline::Feed(const uint8_t* data, size_t size) {
    while (size > 0) {
        // A partly filled block carries over between calls. Fed 300 KiB from the start, the loop
        // submits one block of 256 KiB and keeps 44 KiB in the next.
        if (m_filling == kNone) {
            std::unique_lock lock(m_mutex);
            // The error is part of the condition so that the receiver does not wait on a pool that
            // a failure has stopped.
            m_freed.wait(lock, [this] { return !m_free.empty() || m_error != 0; });
            if (m_error != 0) return false;
            m_filling = m_free.front();
            m_free.pop_front();
            m_blocks[m_filling].size = 0;
        }
        Block& block = m_blocks[m_filling];
        const size_t n = std::min(size, kBlockSize - block.size);
        std::memcpy(block.data.get() + block.size, data, n);
        block.size += n;
        data += n;
        size -= n;
        if (block.size == kBlockSize) Submit();
    }
    return m_error == 0;
}

void DownloadPipeline::Submit() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the same lock that publishes the index; otherwise a worker could count down
        // before the 2 is there.
        m_blocks[m_filling].users = 2;
        m_toWrite.push_back(m_filling);
        m_toDigest.push_back(m_filling);
    }
    m_filling = kNone;
    m_writable.notify_one();
    m_digestible.notify_one();
}

// Takes the mutex itself, so callers must not hold it.
void DownloadPipeline::Release(size_t index) {
    bool freed;
    {
        std::lock_guard lock(m_mutex);
        freed = --m_blocks[index].users == 0;
        if (freed) m_free.push_back(index);
    }
    if (freed) m_freed.notify_one();
}

void DownloadPipeline::WriteBlocks() {
    int64_t written = 0, announced = 0;
    for (;;) {
        size_t index;
        {
            std::unique_lock lock(m_mutex);
            m_writable.wait(lock, [this] { return m_closed || !m_toWrite.empty(); });
            // An empty queue here means the pipeline is closed; blocks queued before closing are
            // still taken.
            if (m_toWrite.empty()) return;
            index = m_toWrite.front();
            m_toWrite.pop_front();
            if (m_error != 0) {
                // Nothing more is written after a failure; the block only goes back.
                lock.unlock();
                Release(index);
                continue;
            }
        }
        // Read without the lock: a submitted block is not refilled until both users have released
        // it.
        const uint8_t* data = m_blocks[index].data.get();
        size_t left = m_blocks[index].size;
        int error = 0;
        while (left > 0) {
            const ssize_t n = ::write(m_fd, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write that returns 0 sets no errno, so it is reported as a full disk.
                error = n < 0 ? errno : ENOSPC;
                break;
            }
            data += n;
            left -= static_cast<size_t>(n);
            written += n;
        }
        {
            std::lock_guard lock(m_mutex);
            m_written = written;
            if (error != 0) m_error = error;
        }
        if (error != 0) {
            // Wakes a receiver waiting for a block, and the flusher, which leaves on an error.
            m_freed.notify_all();
            m_flushable.notify_all();
        } else if (written - announced >= kFlushStep) {
            // With full blocks the flusher is woken every 8 MiB / 256 KiB = 32 blocks.
            announced = written;
            m_flushable.notify_one();
        }
        Release(index);
    }
}

void DownloadPipeline::DigestBlocks() {
    for (;;) {
        size_t index;
        {
            std::unique_lock lock(m_mutex);
            m_digestible.wait(lock, [this] { return m_closed || !m_toDigest.empty(); });
            if (m_toDigest.empty()) return;
            index = m_toDigest.front();
            m_toDigest.pop_front();
        }
        // MD5 depends on byte order, which one thread and one first-in, first-out queue preserve.
        m_md5.Update(m_blocks[index].data.get(), m_blocks[index].size);
        Release(index);
    }
}

void DownloadPipeline::FlushWritten() {
    int64_t flushed = 0;
    for (;;) {
        int64_t target;
        {
            std::unique_lock lock(m_mutex);
            m_flushable.wait(lock, [&] { return m_closed || m_error != 0 || m_written - flushed >= kFlushStep; });
            if (m_closed || m_error != 0) return;
            // Taken before the flush, so bytes written while it runs count towards the next step.
            target = m_written;
        }
        // A failure is told once per open file, so it is kept here rather than left for the
        // last flush to find.
        if (::fdatasync(m_fd) != 0) {
            const int error = errno;
            {
                std::lock_guard lock(m_mutex);
                if (m_error == 0) m_error = error;
            }
            m_freed.notify_all();
            return;
        }
        flushed = target;
    }
}

void DownloadPipeline::Stop() {
    // The digester is joined nowhere else, so it tells whether Stop has already run; the writer
    // may have been joined by Finish.
    if (!m_digester.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_writable.notify_all();
    m_digestible.notify_all();
    m_flushable.notify_all();
    if (m_writer.joinable()) m_writer.join();
    m_digester.join();
    m_flusher.join();
}

// Ends the pipeline for good: the threads are gone afterwards, so nothing may be fed later. Of 600
// KiB, Feed has submitted two blocks and the remaining 88 KiB go out here.
bool DownloadPipeline::Finish(bool durable, std::string& digest, int& error) {
    digest.clear();
    error = 0;
    if (m_filling != kNone) {
        if (m_blocks[m_filling].size > 0) {
            Submit();
        } else {
            std::lock_guard lock(m_mutex);
            m_free.push_back(m_filling);
            m_filling = kNone;
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_writable.notify_all();
    m_digestible.notify_all();
    m_flushable.notify_all();
    // Once everything is written, the last flush runs while the digester is still catching up
    // with the final blocks, rather than after it.
    m_writer.join();
    if (durable && m_error == 0 && ::fdatasync(m_fd) != 0) {
        const int failure = errno;
        std::lock_guard lock(m_mutex);
        if (m_error == 0) m_error = failure;
    }
    // Only after this join are the digest complete and m_error final, as the flusher could still
    // report a failure.
    Stop();
    error = m_error;
    if (error != 0) return false;
    digest = m_md5.Hex();
    return true;
}
