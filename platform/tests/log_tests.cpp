/*
 * Checks the log writer through the files it leaves in the log folder: the form of the time
 * stamps, the start of a new session, the cutting of long lines, writing from many threads, and
 * what happens when the log's path is a link or its file is moved away. Lines go in through
 * WriteLine and are read back as raw bytes, since CRLF ends are part of the format. Every test
 * uses a log name of its own, so none depends on another's leftovers.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "platform/paths.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(Log, StampsHaveTheirFixedForms) {
    std::time_t t = 1247134502;  // a July morning of 2009 in UTC
    // The expected texts are in UTC; tzset makes the C library take up the changed variable. The
    // setting stays for the rest of the process.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(platform::log::CtimeStamp(t), "Thu Jul 09 10:15:02 2009");
    EXPECT_EQ(platform::log::ReaderStamp(t), "[2009.Jul.09 10:15:02]");
    // The C function ctime ends its 24 characters with a line break; this stamp must come without
    // one.
    EXPECT_EQ(platform::log::CtimeStamp(t).size(), 24u);
}

TEST(Log, NewFileStartsAfreshAndKeepsThePreviousSession) {
    const std::string name = "newfile.log";
    const std::string path = platform::log::LogPath(name);
    // Both the log and its previous session may be left over from an earlier run, and the first
    // two lines are meant to append to nothing.
    unlink(path.c_str());
    unlink((path + ".1").c_str());
    ASSERT_TRUE(platform::log::WriteLine(name, "first"));
    ASSERT_TRUE(platform::log::WriteLine(name, "second"));
    EXPECT_EQ(ReadFile(path), "first\r\nsecond\r\n");
    // The third argument starts a new session: the old file becomes .1 and the line opens an empty
    // log.
    ASSERT_TRUE(platform::log::WriteLine(name, "fresh", true));
    EXPECT_EQ(ReadFile(path), "fresh\r\n");
    EXPECT_EQ(ReadFile(path + ".1"), "first\r\nsecond\r\n");
    ASSERT_TRUE(platform::log::WriteLine(name, "third session", true));
    EXPECT_EQ(ReadFile(path), "third session\r\n");
    EXPECT_EQ(ReadFile(path + ".1"), "fresh\r\n");  // one previous session, not all of them
}

TEST(Log, LongLinesAreCutOnACharacterBoundary) {
    const std::string name = "cut.log";
    std::string text;
    for (int i = 0; i < 200; ++i) text += "한";  // 600 bytes
    ASSERT_TRUE(platform::log::WriteLine(name, text, true));
    std::string content = ReadFile(platform::log::LogPath(name));
    // Below 2 bytes, size() - 2 would wrap round to a huge number in the lines that follow.
    ASSERT_GE(content.size(), 2u);
    std::string line = content.substr(0, content.size() - 2);
    // Each character takes 3 bytes in UTF-8: 170 x 3 = 510, and an eighth of a line more would
    // split the next one.
    EXPECT_EQ(line.size(), 510u);  // 170 whole characters fit in 511 bytes
    EXPECT_EQ(content.substr(content.size() - 2), "\r\n");
}

TEST(Log, ConcurrentWritersNeverMixLines) {
    const std::string name = "concurrent.log";
    ASSERT_TRUE(platform::log::WriteLine(name, "start", true));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &name] {
            // The long tail of z makes each line big enough that a write done in pieces would
            // likely be seen mixed with another.
            for (int i = 0; i < 200; ++i)
                platform::log::WriteLine(name, "thread " + std::to_string(t) + " line " +
                                                   std::to_string(i) + std::string(100, 'z'));
        });
    for (auto& th : threads) th.join();
    std::istringstream in(ReadFile(platform::log::LogPath(name)));
    // getline removes the LF and leaves the CR, so the pattern ends with it. The whole line has to
    // match, so two lines run together fail.
    std::regex form("thread [0-7] line [0-9]+z{100}\r");
    std::string line;
    // Skips the start line, which doesn't have the threads' form.
    std::getline(in, line);
    int count = 0;
    while (std::getline(in, line)) {
        EXPECT_TRUE(std::regex_match(line, form)) << line;
        ++count;
    }
    // 8 threads with 200 lines each; a lost line shows here even if all the others are well
    // formed.
    EXPECT_EQ(count, 1600);
}

TEST(Log, ALinkInPlaceOfTheLogIsNotFollowed) {
    const std::string target = platform::JoinPath(platform::StateDir(), "target.txt");
    { std::ofstream(target) << "keep"; }
    const std::string link = platform::log::LogPath("linked.log");
    // symlink fails if the name exists, as it would after an earlier run.
    unlink(link.c_str());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // Starting a new session must not get round the refusal by emptying or moving what the link
    // leads to.
    EXPECT_FALSE(platform::log::WriteLine("linked.log", "overwrite", true));
    EXPECT_EQ(ReadFile(target), "keep");
}

// The log stays open between lines; a log moved away (a rotation) or deleted is noticed and
// the next lines go to a new file at the log's place.
TEST(Log, AReplacedLogIsFollowedByANewFile) {
    const std::string name = "rotated.log";
    const std::string path = platform::log::LogPath(name);
    ASSERT_TRUE(platform::log::WriteLine(name, "one", true));
    const std::string moved = path + ".1";
    ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
    sleep(2);  // the log looks at its place about once a second
    ASSERT_TRUE(platform::log::WriteLine(name, "two"));
    // The moved file must not receive the second line, which would happen if the writer kept using
    // its open descriptor.
    EXPECT_EQ(ReadFile(moved), "one\r\n");
    EXPECT_EQ(ReadFile(path), "two\r\n");
    ASSERT_EQ(unlink(path.c_str()), 0);
    // The same wait again, now for a deleted file: a line written to the old descriptor would
    // vanish with it.
    sleep(2);
    ASSERT_TRUE(platform::log::WriteLine(name, "three"));
    EXPECT_EQ(ReadFile(path), "three\r\n");
    unlink(moved.c_str());
}
