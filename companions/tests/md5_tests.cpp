/*
 * Checks the MD5 helpers and the update log through real files in the work directory and the log
 * path. Each digest case writes its input to a scratch file, then compares the file digest with a
 * known value or with the in-memory digest of the same bytes. The log test is one ordered
 * sequence: its later checks depend on the file state left by the earlier calls.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "companions/common/agent_registration.h"
#include "companions/common/md5.h"
#include "companions/common/update_log.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

std::string Scratch(const std::string& name) { return platform::JoinPath(platform::WorkDir(), name); }

// Binary mode keeps the "\r\n" line ends that the log checks match; a file that can't be opened
// reads as an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(MD5, RfcVectorsThroughEveryCall) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto [text, hex] : vectors) {
        // A new object per vector, since the null check below holds only before the first Compute.
        CMD5 md5;
        EXPECT_EQ(md5.GetHex(), nullptr);  // nothing before a computation
        EXPECT_TRUE(md5.Compute(text, std::strlen(text)));
        EXPECT_STREQ(md5.GetHex(), hex);
        EXPECT_EQ(MD5OfBuffer(text, std::strlen(text)), hex);
        std::string path = Scratch("vector.bin"), out;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read back.
        std::ofstream(path, std::ios::binary) << text;
        EXPECT_TRUE(GetFileMD5(path, out));
        EXPECT_EQ(out, hex) << text;
    }
}

TEST(MD5, FilesAcrossReadBlocks) {
    // Empty, exactly one read block, three blocks and one byte.
    for (size_t size : {size_t {0}, size_t {1} << 20, (size_t {3} << 20) + 1}) {
        std::string data(size, '\0');
        // The low byte of i * 131 repeats every 256 bytes; the XOR with i >> 9 changes the pattern
        // from one 512-byte stretch to the next.
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 9));
        std::string path = Scratch("blocks.bin"), out;
        std::ofstream(path, std::ios::binary) << data;
        ASSERT_TRUE(GetFileMD5(path, out));
        EXPECT_EQ(out, MD5OfBuffer(data.data(), data.size())) << size;
        EXPECT_EQ(out.size(), 32u);
        EXPECT_TRUE(std::regex_match(out, std::regex("[0-9a-f]{32}")));
    }
}

TEST(MD5, WhatCannotBeDigestedGivesNothingAtOnce) {
    std::string fifo = Scratch("pipe");
    // mkfifo fails if the name already exists, for example from an earlier run.
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {Scratch("none-such"), platform::WorkDir(), fifo, std::string()}) {
        // A non-empty start value shows that a failed call clears the output.
        std::string out = "stale";
        EXPECT_FALSE(GetFileMD5(path, out)) << path;  // a FIFO without a writer must not block
        EXPECT_EQ(out, "");
    }
}

TEST(UpdateLog, LinesOnlyIntoAnExistingFileUntilAStartAnew) {
    const std::string log = platform::log::LogPath("QuorvaneUpdate.log");
    unlink(log.c_str());
    EXPECT_FALSE(WriteUpdateLog("before the start", false));
    UpdateLogPrintf("%s", "also before");
    EXPECT_FALSE(platform::FileExists(log));  // nothing written, nothing created
    ASSERT_TRUE(WriteUpdateLog("Updater start", true));
    ASSERT_TRUE(WriteUpdateLog("second", false));
    UpdateLogPrintf("%s는 업데이트 해야 하는가? %s", "/opt/x", "예");
    std::string stamp = "\\[[0-9]{4}\\.[A-Z][a-z]{2}\\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\] : ";
    // regex_match must cover the whole file, so a stray line from the calls made before the start
    // would fail it too.
    std::regex lines(stamp + "Updater start\r\n" + stamp + "second\r\n" + stamp +
                     "/opt/x는 업데이트 해야 하는가\\? 예\r\n");
    EXPECT_TRUE(std::regex_match(ReadText(log), lines)) << ReadText(log);
    // A start anew empties the file; long texts are cut to 3000 bytes.
    ASSERT_TRUE(WriteUpdateLog("Updater start", true));
    UpdateLogPrintf("%s", std::string(5000, 'w').c_str());
    std::string text = ReadText(log);
    size_t second = text.find("\r\n") + 2;
    // The new first line has its own "Updater start" at offset 25, right after the stamp;
    // searching from 30 skips it.
    EXPECT_EQ(text.find("Updater start", 30), std::string::npos);  // the old lines are gone
    // 25 bytes of stamp, 3000 of text and 2 for "\r\n" make 3027.
    EXPECT_EQ(text.size() - second, 25 + 3000 + 2u) << text.substr(second, 30);
    // No agent program at the path: nothing is registered.
    EXPECT_FALSE(RegisterActiveX("/opt/q/QuorvaneAgent"));
    EXPECT_NE(ReadText(log).find("fail register activex : LoadLibrary err"), std::string::npos);
}

}  // namespace
