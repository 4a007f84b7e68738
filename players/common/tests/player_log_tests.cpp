/*
 * Drives the log's two writers against the real file on disk, then reads it back to check stamps,
 * line ends and cuts. Whether the file exists decides what LogMessage does, so the fixture removes
 * it before and after each test. Tests that need entries therefore create it first, through
 * WriteLogEntry with create = true or through a device marker.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "platform/log.h"
#include "players/common/player_log.h"

namespace {

std::string LogFile() { return platform::log::LogPath("quorvane.log"); }

std::string ReadLog() {
    std::ifstream in(LogFile(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool LogExists() { return access(LogFile().c_str(), F_OK) == 0; }

class PlayerLog : public ::testing::Test {
protected:
    void SetUp() override { unlink(LogFile().c_str()); }
    void TearDown() override { unlink(LogFile().c_str()); }
};

}  // namespace

TEST_F(PlayerLog, WithoutTheFileNothingIsWrittenOrCreated) {
    EXPECT_FALSE(WriteLogEntry("OpenFile Start", false));
    LogMessage("OpenFile Start %d", 1);
    EXPECT_FALSE(LogExists());
}

TEST_F(PlayerLog, EntriesGoIntoAnExistingFileWithTheReaderStamp) {
    ASSERT_TRUE(WriteLogEntry("first", true));
    LogMessage("OpenFile Start");
    LogMessage(" OpenFile End");
    const std::string log = ReadLog();
    // The dot stops at \r, so each capture is one line's text, and the leading space of " OpenFile
    // End" is kept.
    const std::regex line(R"(\[\d{4}\.[A-Z][a-z]{2}\.\d{2} \d{2}:\d{2}:\d{2}\] : (.*)\r\n)");
    std::vector<std::string> texts;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        texts.push_back((*it)[1]);
    EXPECT_EQ(texts, (std::vector<std::string> {"first", "OpenFile Start", " OpenFile End"}));
    // create = true starts the file anew.
    ASSERT_TRUE(WriteLogEntry("again", true));
    EXPECT_EQ(ReadLog().find("first"), std::string::npos);
}

TEST_F(PlayerLog, LongMessagesAreCutTo1023Bytes) {
    ASSERT_TRUE(WriteLogEntry("start", true));
    LogMessage("%s", std::string(2000, 'x').c_str());
    const std::string log = ReadLog();
    // The first entry's text starts with s, so this finds the long one; at + 3 then skips " : " to
    // its first x.
    const size_t at = log.find(" : x");
    ASSERT_NE(at, std::string::npos);
    const size_t end = log.find("\r\n", at);
    EXPECT_EQ(end - (at + 3), 1023u);
}

TEST_F(PlayerLog, DeviceMarkersCreateTheFileAndLaterLinesFollow) {
    LogDeviceMessage("Init3denv%d", 10);
    ASSERT_TRUE(LogExists());
    LogMessage("OpenFile Start");
    // The stamp and its space take 25 bytes, so 486 of the 800 y's fit within 511.
    LogDeviceMessage("%s", std::string(800, 'y').c_str());
    const std::string log = ReadLog();
    EXPECT_TRUE(std::regex_search(
        log, std::regex(R"(^[A-Z][a-z]{2} [A-Z][a-z]{2} \d{2} \d{2}:\d{2}:\d{2} \d{4} Init3denv10\r\n)")));
    EXPECT_NE(log.find("] : OpenFile Start\r\n"), std::string::npos);
    // The appended line, stamp included, keeps at most 511 bytes.
    const size_t y = log.find("yyy");
    ASSERT_NE(y, std::string::npos);
    // Relies on an earlier line: with no line end before the y's, rfind would give npos and the
    // sum would wrap to 1.
    const size_t lineStart = log.rfind("\r\n", y) + 2;
    EXPECT_EQ(log.find("\r\n", y) - lineStart, 511u);
    // create = true truncates.
    ASSERT_TRUE(AppendLogLine("fresh", true));
    EXPECT_EQ(ReadLog().find("Init3denv10"), std::string::npos);
}
