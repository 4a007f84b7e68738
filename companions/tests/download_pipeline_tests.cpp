// The pipeline a download goes through on its way into its file: the file gets every byte in
// order and the digest is that of the bytes, whatever pieces they came in, across the pool's
// reuse; a write that fails stops the receiver without leaving anything waiting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "companions/common/download_pipeline.h"
#include "companions/common/md5.h"
#include "platform/paths.h"
#include "platform/process.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace download_pipeline_tests {

namespace {

std::vector<uint8_t> Bytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    uint8_t buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
    ::close(fd);
    return out;
}

TEST(DownloadPipeline, FileAndDigestHoldEveryByteInOrder) {
    constexpr size_t B = DownloadPipeline::kBlockSize;
    struct Case {
        size_t size;
        size_t piece;  // bytes per Feed
        bool durable;
    } cases[] = {
        {0, 16384, true},
        {1, 16384, true},
        {B - 1, 16384, false},
        {B, 4096, true},
        {B + 1, 7, false},
        {3 * B + 17, 3 * B / 2 + 1, true},
        // More than the whole pool: blocks come back and are filled again.
        {(DownloadPipeline::kBlocks + 5) * B + 12345, 16384, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " piece " + std::to_string(c.piece));
        const std::vector<uint8_t> content = Bytes(c.size, static_cast<uint32_t>(++index));
        const std::string path = platform::JoinPath(platform::WorkDir(), "pipe" + std::to_string(index));
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::string digest;
        int error = -1;
        {
            DownloadPipeline pipeline(fd);
            for (size_t at = 0; at < content.size(); at += c.piece)
                ASSERT_TRUE(pipeline.Feed(content.data() + at, std::min(c.piece, content.size() - at)));
            EXPECT_TRUE(pipeline.Finish(c.durable, digest, error));
        }
        ::close(fd);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(digest, MD5OfBuffer(content.data(), content.size()));
        EXPECT_TRUE(ReadAll(path) == content) << "the file differs from what was fed";
        ::unlink(path.c_str());
    }
}

// A file that takes no bytes: the receiver hears of it while it feeds, is never left waiting
// for a block, and the failure comes back with its errno and no digest.
TEST(DownloadPipeline, AFailedWriteStopsTheReceiver) {
    const std::string path = platform::JoinPath(platform::WorkDir(), "readonly");
    int make = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(make, 0);
    ::close(make);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> piece = Bytes(64 << 10, 9);
    DownloadPipeline pipeline(fd);
    // Three times the pool: without the failure reaching the receiver this would wait for ever.
    const size_t pieces = 3 * DownloadPipeline::kBlocks * DownloadPipeline::kBlockSize / piece.size();
    size_t fed = 0;
    while (fed < pieces && pipeline.Feed(piece.data(), piece.size())) ++fed;
    EXPECT_LT(fed, pieces);
    std::string digest = "x";
    int error = 0;
    EXPECT_FALSE(pipeline.Finish(true, digest, error));
    EXPECT_EQ(error, EBADF);
    EXPECT_EQ(digest, "");
    ::close(fd);
}

// The last flush of a durable download is told like a failed write: its errno and no digest.
// A character device takes every byte but cannot be flushed.
TEST(DownloadPipeline, AFailedLastFlushIsTold) {
    const std::vector<uint8_t> content = Bytes(DownloadPipeline::kBlockSize * 3 + 5, 11);
    for (const bool durable : {false, true}) {
        SCOPED_TRACE(durable ? "durable" : "not durable");
        int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::string digest;
        int error = -1;
        bool finished;
        {
            DownloadPipeline pipeline(fd);
            ASSERT_TRUE(pipeline.Feed(content.data(), content.size()));
            finished = pipeline.Finish(durable, digest, error);
        }
        ::close(fd);
        EXPECT_EQ(finished, !durable);
        EXPECT_EQ(error, durable ? EINVAL : 0);
        EXPECT_EQ(digest, durable ? "" : MD5OfBuffer(content.data(), content.size()));
    }
}

// Given up midway (the download failed or was stopped) the pipeline ends its threads.
TEST(DownloadPipeline, AbandonedMidwayEndsCleanly) {
    const std::string path = platform::JoinPath(platform::WorkDir(), "abandoned");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> piece = Bytes(DownloadPipeline::kBlockSize * 5 / 2, 4);
    {
        DownloadPipeline pipeline(fd);
        ASSERT_TRUE(pipeline.Feed(piece.data(), piece.size()));
    }
    ::close(fd);
    // The whole blocks reached the file, in order; the part-filled one did not.
    const std::vector<uint8_t> written = ReadAll(path);
    EXPECT_EQ(written.size(), 2 * DownloadPipeline::kBlockSize);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), piece.begin()));
    ::unlink(path.c_str());
}

}  // namespace

}  // namespace download_pipeline_tests
