// The machine description: the rules over injected sources (interface lists, host names,
// os-release and cpuinfo texts, locale names, graphics probes) as tables, and each reader once
// on this machine.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "sysinfo/dx_diag_info.h"
#include "sysinfo/machine_info.h"

using machine::InterfaceEntry;

namespace {

// Builds a hardware address record, always marked up and with no IPv4 address. One interface can
// have this record and one from Inet under the same name and index, as eth0 does in the tests
// below.
InterfaceEntry Link(const char* name, unsigned index, std::array<uint8_t, 6> mac, bool loopback = false) {
    InterfaceEntry e;
    e.name = name;
    e.index = index;
    e.up = true;
    e.loopback = loopback;
    e.link = true;
    e.mac = mac;
    return e;
}

// The IPv4 counterpart of Link: the link flag and mac are not set here, so the tests can check
// that such a record adds no adapter address.
InterfaceEntry Inet(const char* name, unsigned index, const char* address, bool up = true, bool loopback = false) {
    InterfaceEntry e;
    e.name = name;
    e.index = index;
    e.up = up;
    e.loopback = loopback;
    e.ipv4 = address;
    return e;
}

// The comma depends on the text so far, not on the position, so an empty first element leaves no
// trace: {"", "a"} gives "a".
std::string Join(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& s : list) out += (out.empty() ? "" : ",") + s;
    return out;
}

}  // namespace

TEST(AdapterAddresses, LoopbackAndAllZeroSkippedInIndexOrder) {
    // This one breaks both rules at once. Of the records below, tun0 is only all-zero and lo2 is
    // only a loopback, so each rule is also tested alone.
    const InterfaceEntry lo = Link("lo", 1, {0, 0, 0, 0, 0, 0}, true);
    const InterfaceEntry eth = Link("eth0", 2, {0x52, 0x54, 0x00, 0xab, 0x0c, 0xde});
    const InterfaceEntry wlan = Link("wlan0", 3, {0xf0, 0x1f, 0xaf, 0x00, 0x00, 0x01});
    const InterfaceEntry tun = Link("tun0", 4, {0, 0, 0, 0, 0, 0});
    const InterfaceEntry odd = Link("lo2", 5, {1, 2, 3, 4, 5, 6}, true);  // a loopback with an address
    // In the last row wlan0 (index 3) is listed before eth0 (index 2) but comes out after it, and
    // the Inet record of eth0 adds no second entry. Each byte gives two lowercase digits, so 0x0c
    // becomes 0c.
    struct Case {
        const char* name;
        std::vector<InterfaceEntry> entries;
        const char* adapters;
    } cases[] = {
        {"none", {}, ""},
        {"loopback only", {lo}, ""},
        {"all-zero and loopback skipped", {lo, tun, odd, eth}, "525400ab0cde"},
        {"index order, not list order", {wlan, Inet("eth0", 2, "10.0.0.5"), eth, lo}, "525400ab0cde,f01faf000001"},
    };
    for (const Case& c : cases) EXPECT_EQ(Join(machine::AdapterAddresses(c.entries)), c.adapters) << c.name;
}

TEST(HostAddress, ALoopbackNameGivesTheFirstUpInterface) {
    // The records are out of index order on purpose. The IPv4 record of eth0 has the lowest index
    // after lo but is down, and its link record is up but has no IPv4 address, so neither may win.
    // That leaves wlan0 (3) ahead of eth1 (4), although eth1 is listed first.
    const std::vector<InterfaceEntry> entries = {
        Inet("lo", 1, "127.0.0.1", true, true), Inet("eth1", 4, "192.168.7.20"), Inet("eth0", 2, "10.1.2.3", false),
        Inet("wlan0", 3, "172.16.0.9"), Link("eth0", 2, {1, 2, 3, 4, 5, 6})};
    // With nothing but a loopback to choose from, the answer is empty and not 127.0.0.1.
    struct Case {
        const char* resolved;
        std::vector<InterfaceEntry> entries;
        const char* host;
    } cases[] = {
        {"203.0.113.4", entries, "203.0.113.4"},  // a real address of the name stands
        {"127.0.1.1", entries, "172.16.0.9"},     // Debian's name line: eth0 is down, wlan0 comes before eth1
        {"", entries, "172.16.0.9"},              // no address for the name
        {"127.0.1.1", {Inet("lo", 1, "127.0.0.1", true, true)}, ""},
        {"127.0.1.1", {}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(machine::HostAddress(c.resolved, c.entries), c.host) << c.resolved;
}

TEST(NetworkSurvey, TheListIsReadOnceAndAFailedListGivesNothing) {
    int calls = 0;
    machine::NetworkSurvey survey(
        [&](std::vector<InterfaceEntry>& out) {
            ++calls;
            // Both records come from one listing, so the adapter and host questions can be
            // answered from the same read.
            out = {Link("eth0", 2, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}), Inet("eth0", 2, "10.9.8.7")};
            return true;
        },
        [](std::string& out) {
            out = "127.0.1.1";
            return true;
        });
    std::vector<std::string> adapters;
    ASSERT_TRUE(survey.Adapters(adapters));
    EXPECT_EQ(Join(adapters), "aabbccddeeff");
    EXPECT_EQ(survey.Host(), "10.9.8.7");
    ASSERT_TRUE(survey.Adapters(adapters));
    // Three questions have been asked by now, two for adapters and one for the host.
    EXPECT_EQ(calls, 1);

    machine::NetworkSurvey none([](std::vector<InterfaceEntry>&) { return false; },
                                [](std::string&) { return false; });
    // Filled beforehand to show that a failed listing leaves the caller's vector alone.
    adapters = {"kept"};
    EXPECT_FALSE(none.Adapters(adapters));
    EXPECT_EQ(Join(adapters), "kept");
    // Host returns the text itself, so an empty string is how it reports failure.
    EXPECT_EQ(none.Host(), "");
}

TEST(MachineTexts, FormatsAndParsers) {
    EXPECT_EQ(machine::FormatMemory(16ull << 30), "16384MB");  // past what 32 bits hold
    // One page short of 2048 MB: the division rounds down, not to the nearest.
    EXPECT_EQ(machine::FormatMemory(2147483648ull - 4096), "2047MB");
    EXPECT_EQ(machine::FormatScreen(1920, 1080), "1920x1080");
    EXPECT_EQ(machine::FormatScreen(12345, 67890), "12345x678");  // at most 9 characters
    // A zero side means that no screen size is known, so no text is made.
    EXPECT_EQ(machine::FormatScreen(0, 600), "");

    const char brand[48] = "  Intel(R) Core(TM) i7 CPU  \0after the zero";
    // The size passed is the whole 48 bytes, so it is the zero inside that must end the text; the
    // spaces at both ends go after that.
    EXPECT_EQ(machine::BrandText(brand, sizeof(brand)), "Intel(R) Core(TM) i7 CPU");
    EXPECT_EQ(machine::CpuinfoModelName("processor\t: 0\nvendor_id\t: X\nmodel name\t: ARMv8 Processor rev 1 \n"),
              "ARMv8 Processor rev 1");
    EXPECT_EQ(machine::CpuinfoModelName("processor\t: 0\n"), "");

    // The order of the lines matters: PRETTY_NAME stands before NAME, and VERSION_ID before
    // VERSION and ID. A lookup that matched only part of a key would return the wrong line, such
    // as 12 for VERSION.
    const std::string release = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                                "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n";
    EXPECT_EQ(machine::OsReleaseValue(release, "NAME"), "Debian GNU/Linux");
    EXPECT_EQ(machine::OsReleaseValue(release, "VERSION"), "12 (bookworm)");
    EXPECT_EQ(machine::OsReleaseValue(release, "ID"), "debian");
    EXPECT_EQ(machine::OsReleaseValue(release, "BUILD_ID"), "");
}

TEST(MachineTexts, OsTextFromOsReleaseAndTheKernel) {
    const std::string dir = ::testing::TempDir();
    struct Case {
        const char* text;
        const char *name, *edition;
    } cases[] = {
        {"NAME=Debian GNU/Linux\nVERSION=\"12 (bookworm)\"\nVERSION_ID=12\n", "Debian GNU/Linux", "12 (bookworm)"},
        {"NAME='Arch Linux'\nVERSION_ID=rolling\n", "Arch Linux", "rolling"},  // no VERSION
        {"ID=minimal\n", "", ""},
    };
    const std::string kernel = "6.1.0-13-amd64-with-a-long-local-suffix";
    for (const Case& c : cases) {
        const std::string path = dir + "/os-release-case";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // it is read. Opening it again truncates the file left by the previous case.
        std::ofstream(path) << c.text;
        machine::OsText os;
        // A leftover value, to show that a successful read clears this field.
        os.servicePack = "left";
        // The first path does not exist, so the reader must go on to the second. The last case has
        // neither a name nor a version and still succeeds.
        ASSERT_TRUE(machine::ReadOsText(os, {dir + "/missing", path}, &kernel));
        EXPECT_EQ(os.name, c.name);
        EXPECT_EQ(os.edition, c.edition);
        EXPECT_EQ(os.servicePack, "");
        EXPECT_EQ(os.build, kernel.substr(0, machine::kBuildChars));
    }
    machine::OsText kept;
    kept.name = "kept";
    // With no file and an empty kernel text there is nothing to report, so the read fails and
    // leaves the structure untouched.
    const std::string none;
    EXPECT_FALSE(machine::ReadOsText(kept, {dir + "/missing"}, &none));
    EXPECT_EQ(kept.name, "kept");
}

TEST(MachineTexts, CountryOfTheLocaleInEnglish) {
    // The country comes from the part after the underscore, without the encoding or modifier. A
    // locale without that part, such as en or C.UTF-8, gives an empty text.
    struct Case {
        const char *locale, *country;
    } cases[] = {
        {"ko_KR.UTF-8", "South Korea"}, {"de_DE", "Germany"}, {"pt_BR.UTF-8@euro", "Brazil"},
        {"C", ""}, {"POSIX", ""}, {"C.UTF-8", ""}, {"en", ""}, {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(machine::CountryOfLocale(c.locale), c.country) << c.locale;

    const char* old = std::getenv("LC_ALL");
    // Copied because setenv may invalidate the pointer from getenv; afterwards old only tells
    // whether the variable was set.
    const std::string saved = old ? old : "";
    ::setenv("LC_ALL", "ko_KR.UTF-8", 1);
    std::string country = "kept";
    EXPECT_TRUE(machine::ReadCountry(country));
    EXPECT_EQ(country, "South Korea");
    ::setenv("LC_ALL", "C", 1);
    EXPECT_FALSE(machine::ReadCountry(country));
    EXPECT_EQ(country, "South Korea");
    // Restored for the tests that follow in this process; a variable that was unset is removed,
    // not left empty.
    if (old) ::setenv("LC_ALL", saved.c_str(), 1);
    else ::unsetenv("LC_ALL");
}

TEST(CDxDiagInfo, MakeVersionAndCompareVersion) {
    // Each part takes 16 bits, the first one highest: 4, 8, 1 and 881 (0x371) give 0004 0008 0001
    // 0371.
    EXPECT_EQ(CDxDiagInfo::MakeVersion(4, 8, 1, 881), 0x0004000800010371ull);
    EXPECT_EQ(CDxDiagInfo::MakeVersion(0xFFFF, 0, 0, 1), 0xFFFF000000000001ull);
    // The result is only a sign: 901 against 881 gives 1, not 20. A higher first part outweighs
    // the rest, so 4.9 is below 5.0.
    struct Case {
        uint64_t a, b;
        int result;
    } cases[] = {
        {CDxDiagInfo::MakeVersion(5, 1, 2600, 881), CDxDiagInfo::MakeVersion(5, 1, 2600, 881), 0},
        {CDxDiagInfo::MakeVersion(4, 8, 1, 901), CDxDiagInfo::MakeVersion(4, 8, 1, 881), 1},
        {CDxDiagInfo::MakeVersion(4, 9, 0, 0), CDxDiagInfo::MakeVersion(5, 0, 0, 0), -1},
        // Unsigned: a major part of 0x8000 and above is no negative number.
        {CDxDiagInfo::MakeVersion(0x8000, 0, 0, 0), CDxDiagInfo::MakeVersion(1, 0, 0, 0), 1},
        {CDxDiagInfo::MakeVersion(0, 0, 0, 1), CDxDiagInfo::MakeVersion(0, 0, 0, 0), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(CDxDiagInfo::CompareVersion(c.a, c.b), c.result) << c.a << " " << c.b;
}

TEST(CDxDiagInfo, DisplayInfoOnlyWhenEveryStepSucceeded) {
    const auto probe = [](machine::GraphicsFacts& f) {
        // The name has 14 + 120 = 134 characters and is cut to 99, which with its ending zero just
        // fills the card buffer of 100 below.
        f = {4, 6, "Test Renderer " + std::string(120, 'r'), "8192MB"};
        return true;
    };
    machine::GraphicsTexts texts = machine::ReadGraphicsTexts(probe);
    EXPECT_EQ(texts.version, "4.6");
    EXPECT_EQ(texts.card.size(), 99u);
    EXPECT_EQ(texts.memory, "8192MB");

    // A probe that got halfway counts as none.
    texts = machine::ReadGraphicsTexts([](machine::GraphicsFacts& f) {
        // Every field is filled before the failure is returned, so the result shows that the
        // return value decides and not the contents.
        f = {2, 1, "half a context", "64MB"};
        return false;
    });
    EXPECT_EQ(texts.version, "0.0");
    EXPECT_EQ(texts.card, "");
    EXPECT_EQ(texts.memory, "");

    // The buffers stay as they were when a step fails.
    CDxDiagInfo info(probe);
    char version[10] = "old", card[100] = "old", memory[10] = "old";
    EXPECT_EQ(info.GetDisplayInfo(version, sizeof(version), card, sizeof(card), memory, sizeof(memory)),
              CDxDiagInfo::E_FAIL);
    ASSERT_EQ(info.Init(true), CDxDiagInfo::S_OK);
    // Room for two characters and the zero, while "4.6" needs four bytes. The other two buffers
    // are large enough, yet they must stay unwritten too.
    char tiny[3] = "ab";
    EXPECT_EQ(info.GetDisplayInfo(tiny, sizeof(tiny), card, sizeof(card), memory, sizeof(memory)),
              CDxDiagInfo::E_INVALIDARG);
    EXPECT_EQ(std::string(tiny) + card + memory, "abold" "old");
    info.Cleanup();
    EXPECT_EQ(info.GetDisplayInfo(version, sizeof(version), card, sizeof(card), memory, sizeof(memory)),
              CDxDiagInfo::E_FAIL);
}

// Each reader on this machine: a processor, memory, an operating system and Mesa's renderer.
TEST(MachineSmoke, EachReaderGivesAValueHere) {
    std::string cpu;
    ASSERT_TRUE(machine::ReadCpuName(cpu));
    EXPECT_FALSE(cpu.empty());
    EXPECT_EQ(cpu, machine::Trim(cpu));

    std::string ram;
    ASSERT_TRUE(machine::ReadPhysicalMemory(ram));
    // The first digit may not be zero, so a reading of 0MB fails here.
    EXPECT_TRUE(std::regex_match(ram, std::regex("[1-9][0-9]*MB"))) << ram;

    machine::OsText os;
    ASSERT_TRUE(machine::ReadOsText(os));
    EXPECT_FALSE(os.name.empty());
    EXPECT_FALSE(os.build.empty());

    // The readers above need no graphics, so they are checked before the skip.
    if (std::getenv("QUORVANE_NO_GL_CHILD")) GTEST_SKIP() << "the child without graphics";
    const machine::GraphicsTexts gl = machine::ReadGraphicsTexts();
    EXPECT_TRUE(std::regex_match(gl.version, std::regex("[1-9][0-9]*\\.[0-9]+"))) << gl.version;
    EXPECT_NE(gl.card.find("llvmpipe"), std::string::npos) << gl.card;  // Mesa's software renderer
}

// A machine without any OpenGL driver: this test runs itself again in a child whose graphics
// library finds no driver, and there the version is "0.0" and the two texts are empty.
TEST(MachineSmoke, WithoutAGraphicsDriverTheVersionIsZero) {
    // The child's branch. A failed check here makes the child exit with a nonzero status, which
    // the parent reads, and the return keeps the child from forking again.
    if (std::getenv("QUORVANE_NO_GL_CHILD")) {
        const machine::GraphicsTexts gl = machine::ReadGraphicsTexts();
        EXPECT_EQ(gl.version, "0.0");
        EXPECT_EQ(gl.card, "");
        EXPECT_EQ(gl.memory, "");
        return;
    }
    // Everything the child needs is made before the fork.
    std::vector<std::string> env = {"QUORVANE_NO_GL_CHILD=1", "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent/vendor.json",
                                    "__EGL_VENDOR_LIBRARY_DIRS=/nonexistent"};
    // Entries of the parent that start with __EGL_VENDOR are left out, so they cannot compete with
    // the two set above.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("__EGL_VENDOR", 0) != 0) env.push_back(*e);
    // These pointers lead into the strings of env, which must not change or grow from here until
    // execve.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=MachineSmoke.WithoutAGraphicsDriverTheVersionIsZero";
    char* argv[] = {self.data(), filter.data(), nullptr};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // If execve fails, _exit ends the child at once, so it does not carry on as a second copy of
    // the test run; the parent then sees 127.
    if (child == 0) {
        ::execve(self.c_str(), argv, envp.data());
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status below has a meaning only if the child ended normally and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child saw graphics it should not have";
}
