/*
 * Checks the library's small services through their public functions: URL encoding, identifier
 * strings, the log, I/O counters, resource strings, long paths, threads and the HTTP size query.
 * Several tests share one log file on disk: they write through the service, then read the file
 * back and compare whole lines. Each of those first calls AppendLogFile with 1, which starts the
 * file anew, so exact line counts hold whatever ran before. The I/O counters are shared state too
 * and are reset before they are counted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "doclib/services.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "res/resource_library.h"

namespace {

// Binary mode keeps the line ends as they are on disk. A file that cannot be opened gives an empty
// string, so the line count checks fail rather than the read.
std::string ReadLog() {
    std::ifstream in(platform::log::LogPath(kLibraryLogName), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A carriage return before the newline is dropped, so text and length checks see the same line
// with either kind of line end.
std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::istringstream in(ReadLog());
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The text of a library log line after its 24-character stamp and blank.
std::string Body(const std::string& line) { return line.size() > 25 ? line.substr(25) : ""; }

}  // namespace

// The rows fix when a percent sign is kept: followed by two hex digits it stays (%20), otherwise
// it becomes %25, so "end%2" turns into "end%252". Text after a question mark passes unchanged,
// blank included, and escapes use lower-case hex digits.
TEST(EncodeURL, TableOfCases) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a b", "a%20b"},
        {"AZaz09./:_", "AZaz09./:_"},
        {"line\nbreak", "line%0abreak"},
        {"http://host/books/a b.kvr", "http://host/books/a%20b.kvr"},
        {"http://host:8080/books/a.kvr", "http://host:8080/books/a.kvr"},
        {"http://user:pw@host:81/x y", "http://user:pw@host:81/x%20y"},
        {"http://host/a:b.kvr", "http://host/a:b.kvr"},
        {"http://host/get.kvr?id=3&n=a b", "http://host/get.kvr?id=3&n=a b"},
        {"http://host/already%20encoded.kvr", "http://host/already%20encoded.kvr"},
        {"http://host/100%.kvr", "http://host/100%25.kvr"},
        {"http://host/bad%zz", "http://host/bad%25zz"},
        {"http://host/end%2", "http://host/end%252"},
        {"http://host", "http://host"},
        {"http://host?q=1", "http://host?q=1"},
        {"http://host/책.kvr", "http://host/%ec%b1%85.kvr"},
        {"books/a-b~c.kvr", "books/a%2db%7ec.kvr"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(EncodeURL(std::string(c.in)), c.out) << c.in;
    // The pointer form returns a block the caller must release with free; a null input gives null
    // back.
    char* encoded = EncodeURL("x y");
    ASSERT_NE(encoded, nullptr);
    EXPECT_STREQ(encoded, "x%20y");
    free(encoded);
    EXPECT_EQ(EncodeURL(static_cast<const char*>(nullptr)), nullptr);
}

TEST(MakeUUIDString, FillsThirtySixLowerCaseCharactersOnly) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        char buf[40];
        // The filler shows whether byte 36 was touched, and the string below needs its explicit
        // length because nothing ends it.
        std::memset(buf, '#', sizeof buf);
        MakeUUIDString(buf);
        EXPECT_EQ(buf[36], '#');  // no terminator written
        std::string id(buf, 36);
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
            << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(LibraryLog, AppendAndNewFile) {
    ASSERT_EQ(AppendLogFile("first", 1), 1);
    ASSERT_EQ(AppendLogFile("second", 0), 1);
    auto lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    // The stamp is 3+1+3+1+2+1+8+1+4 = 24 characters, so the text starts at index 25, where Body
    // cuts.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9:]{8} [0-9]{4} first")))
        << lines[0];
    EXPECT_EQ(Body(lines[1]), "second");
    ASSERT_EQ(AppendLogFile("fresh", 1), 1);
    lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Body(lines[0]), "fresh");
}

TEST(LibraryLog, WriteLogCutsItsTextAndLogsWholeLines) {
    AppendLogFile("start", 1);
    std::string big(2000, 'a');
    WriteLog("%s", big.c_str());
    auto lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    // The limit covers stamp and text together, without the line end; the 2000 characters are cut
    // to fit and still make one line.
    EXPECT_EQ(lines[1].size(), platform::log::kMaxLineBytes);
}

TEST(IOStatistics, CountersAndReport) {
    ResetIOData();
    AppendLogFile("report", 1);
    LogIOData();
    auto lines = LogLines();
    // One marker line plus the eleven lines of the report.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(Body(lines[1]), "IDX_CreateFile - cnt:0/tottime:0/       0.00");
    EXPECT_EQ(Body(lines[11]), "IDX_InternetCloseHandle - cnt:0/tottime:0/       0.00");

    ResetIOData();
    // A started timer gives the tick count it started at.
    const int started = StartIOTimer(IDX_ReadFile);
    // The mask keeps the tick count within a positive int; the tolerance is one second.
    EXPECT_NEAR(started, static_cast<double>(platform::NowMs() & 0x7FFFFFFF), 1000.0);
    EXPECT_EQ(StartIOTimer(IDX_ReadFile), 0);  // already running: not counted
    StopIOTimer(IDX_ReadFile);
    StopIOTimer(IDX_ReadFile);  // not running: no effect
    StartIOTimer(IDX_ReadFile);
    StopIOTimer(IDX_ReadFile);
    RecordIOCall(IDX_InternetReadFile, 7);  // a call measured by the layer that made it
    RecordIOCall(IDX_InternetReadFile, -1);  // a part that did not happen counts nothing
    AppendLogFile("report", 1);
    LogIOData();
    lines = LogLines();
    ASSERT_EQ(lines.size(), 12u);
    // Two completed start and stop pairs give cnt:2; the repeated start and the repeated stop add
    // nothing. The times depend on the machine, so only their form is checked.
    EXPECT_TRUE(std::regex_match(Body(lines[2]), std::regex("IDX_ReadFile - cnt:2/tottime:[0-9]+/ +[0-9]+\\.[0-9]{2}")))
        << lines[2];
    EXPECT_EQ(Body(lines[10]), "IDX_InternetReadFile - cnt:1/tottime:7/       7.00");
    EXPECT_EQ(StartIOTimer(99), 0);
}

TEST(LoadResString, ServesTheActiveLanguageAndCutsSafely) {
    for (const char* name : {"Resource2DENG", "Resource2DKOR"}) {
        auto lib = res::ResourceLibrary::Load(name);
        ASSERT_TRUE(lib) << name;
        res::SetActive(lib);
        char buf[256];
        int n = LoadResString(61450, buf, sizeof buf);
        EXPECT_GT(n, 0) << name;
        EXPECT_EQ(std::string(buf), lib->String(61450).value());
        // Room for seven bytes and the terminator. The text may be cut shorter than seven, so the
        // checks rely on the returned length.
        char small[8];
        n = LoadResString(61450, small, sizeof small);
        EXPECT_LE(n, 7);
        EXPECT_EQ(small[n], '\0');
        EXPECT_EQ(std::string(small), lib->String(61450).value().substr(0, n));
        // An unknown id must also clear the buffer, which still holds the earlier string.
        EXPECT_EQ(LoadResString(424242, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "");
    }
}

TEST(LongPaths, NarrowAndWideForms) {
    char16_t out[600];
    // 3 + 128 = 131 characters is the shortest narrow path that gets the prefix; 130 stays as it
    // is.
    const std::string p131 = "C:\\" + std::string(128, 'a');
    ASSERT_EQ(MakeLongPathA2W(out, 600, p131.c_str()), 1);
    EXPECT_EQ(std::u16string(out).substr(0, 4), u"\\\\?\\");
    const std::string p130 = p131.substr(0, 130);
    ASSERT_EQ(MakeLongPathA2W(out, 600, p130.c_str()), 1);
    EXPECT_EQ(std::u16string(out).size(), 130u);
    EXPECT_EQ(std::u16string(out)[0], u'C');
    const std::string unc = "\\\\server\\" + std::string(140, 's');
    ASSERT_EQ(MakeLongPathA2W(out, 600, unc.c_str()), 1);
    // The two leading backslashes give way to the eight-character UNC prefix, and "server\" makes
    // up the remaining seven of the 15.
    EXPECT_EQ(std::u16string(out).substr(0, 15), u"\\\\?\\UNC\\server\\");
    EXPECT_EQ(MakeLongPathA2W(out, 10, "abcde"), 0);  // 2 * 5 > 9
    ASSERT_EQ(MakeLongPathA2W(out, 10, nullptr), 1);
    EXPECT_EQ(out[0], u'\0');

    // The wide form has its own threshold: 261 characters get the prefix, 260 do not.
    std::u16string w261(261, u'w');
    ASSERT_EQ(MakeLongPathW(out, 600, w261.c_str()), 1);
    EXPECT_EQ(std::u16string(out), u"\\\\?\\" + w261);
    std::u16string w260(260, u'w');
    ASSERT_EQ(MakeLongPathW(out, 600, w260.c_str()), 1);
    EXPECT_EQ(std::u16string(out), w260);
    EXPECT_EQ(MakeLongPathW(out, 100, w261.c_str()), 0);
    // The prefix must fit too: a 262-character buffer holds the path but not "\\?\" + path.
    EXPECT_EQ(MakeLongPathW(out, 262, w261.c_str()), 0);
}

TEST(StartThread, RunsTheProcedureAndLogsItsId) {
    AppendLogFile("threads", 1);
    // The procedure captures nothing, so it reaches the result through a static; the argument is
    // static as well and outlives the thread even if the wait times out.
    static std::atomic<int> ran{0};
    static int seven = 7;
    platform::Thread t = StartThread([](void* arg) -> unsigned {
        ran = *static_cast<int*>(arg);
        return 0;
    }, &seven);
    ASSERT_TRUE(t.Wait(5000));
    EXPECT_EQ(ran.load(), 7);
    auto lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Body(lines[1]), "StartThread = " + std::to_string(t.Id()));
}

TEST(GetHttpFileSize, UnreachableServerGivesMinusOneAndALogLine) {
    AppendLogFile("http", 1);
    // Port 1 on the local machine normally has no listener, so the connection fails without any
    // outside network.
    EXPECT_EQ(GetHttpFileSize("http://127.0.0.1:1/book.kvr", 1), -1);
    EXPECT_EQ(GetHttpFileSize(nullptr, 0), -1);
    auto lines = LogLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(Body(lines[1]), "fail gethttpfilesize1");
}
