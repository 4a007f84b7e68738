// The failure report of a failed update: the form text for injected machine facts, per
// product, as the test back office receives it unscrambled; the addresses only with the
// user's consent; values that cannot add fields; and the collectors once on this machine.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "companions/common/back_office.h"
#include "companions/common/failure_report.h"
#include "companions/common/update_log.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/testweb/back_office_server.h"

using testweb::TestBackOffice;

namespace {

// Builds failure reports from fixed inputs and checks the form text that leaves the program and
// what the report does with the user's consent. ReportTime and Facts supply the time and machine
// facts, so whole strings can be compared; Field and FieldCount then take the form apart. One test
// sends reports to a local test back office and reads them back unscrambled, while others call the
// building, cutting and collecting functions directly. The consent tests share one settings file,
// vs.ini, which they rewrite before each stage and remove at the end.
std::tm ReportTime() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 16;
    t.tm_hour = 3;
    t.tm_min = 4;
    t.tm_sec = 5;
    return t;
}

// Every fact differs from the others, so a value under the wrong key shows up. The video memory is
// empty on purpose: its key must still be in the form, as the key count and the order pattern
// require.
tagMachineFacts Facts() {
    tagMachineFacts f;
    f.mac = "0a0b0c0d0e0f";
    f.ip = "192.0.2.7";
    f.cpu = "Test CPU";
    f.ram = "8192MB";
    f.osName = "Debian GNU/Linux";
    f.osEdition = "12 (bookworm)";
    f.country = "South Korea";
    f.build = "6.1.0";
    f.dxVersion = "4.5";
    f.card = "llvmpipe";
    f.videoMemory = "";
    f.screen = "1024x768";
    return f;
}

// The value of a key in a form text ("" when absent).
std::string Field(const std::string& form, const std::string& key) {
    // The leading "&" and the "=" make the match exact: "Resolution" does not find
    // "&Resolutions=". The first key, "time", has no "&" before it and so cannot be read this way.
    // Case counts, which the CPU and Cpu checks rely on.
    const size_t at = form.find("&" + key + "=");
    if (at == std::string::npos) return {};
    // The 2 stands for the "&" and the "=". In "&Ver=2.0.1&" the key is found at 0 and has 3
    // letters, so the value starts at 5.
    const size_t from = at + key.size() + 2;
    // If no "&" follows, find gives npos and the length is far too large; substr then stops at the
    // end of the text, so a last value without a closing "&" is still returned whole.
    return form.substr(from, form.find('&', from) - from);
}

// Counts separators, which equals the number of keys only because an "&" inside a value is sent as
// %26 and "time" has none before it, while the closing "&" makes up for that one.
int FieldCount(const std::string& form) { return static_cast<int>(std::count(form.begin(), form.end(), '&')); }

}  // namespace

TEST(FailureReport, FormTextPerProductAsTheBackOfficeReceivesIt) {
    ASSERT_TRUE(WriteUpdateLog("Updater start", true));
    TestBackOffice office;
    tagReportSettings settings;
    settings.supportMail = "help@quorvane.example";
    struct Case {
        const char* name;
        int productIndex;
        const char* page;
        bool publisher;
    } cases[] = {
        {"reader", 0, "/AddReaderUserOpinion.asp", false},
        {"launcher", 2, "/AddReaderUserOpinion.asp", false},
        {"publisher", 3, "/AddUserOpinion.asp", true},
    };
    // One back office serves all three cases, so the number of requests is compared with the count
    // taken just before each send. Exactly one more means that a report is sent once and not
    // repeated.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tagFailureReport report;
        report.productIndex = c.productIndex;
        report.appName = c.publisher ? "Publisher.exe" : "Flatleaf.exe";
        // The trailing spaces here and in the stall text matter: the opinion joins error text,
        // stall text and version directly. "/tmp/a&x=y.kvr" is first cut to "a&x=y.kvr" and then
        // escaped to "a%26x%3Dy.kvr".
        report.errors = "download failed: /tmp/a&x=y.kvr ";
        report.stallText = "100% stalled ";
        report.installFolder = ::testing::TempDir() + "/no-install-here";  // no product program
        CBackOfficeRequest request(office.Host(), office.Host(), 0);
        request.SetTimeouts(net::Timeouts{2000, 2000}, 5000);
        const size_t before = office.RequestCount();
        EXPECT_TRUE(SendFailureReport(request, report, Facts(), settings, ReportTime()));
        ASSERT_EQ(office.RequestCount(), before + 1);
        const testweb::RecordedRequest sent = office.Requests().back();
        EXPECT_EQ(sent.Path(), c.page);
        const std::string form = TestBackOffice::Plain(sent);

        EXPECT_EQ(form.rfind("time=2026-12-16 03:04:05&Ver=1.1.1.5&Name=", 0), 0u) << form;
        EXPECT_EQ(form.back(), '&');
        EXPECT_EQ(Field(form, "Name"), report.appName);
        // The error text's "&x=y" stays inside the opinion, which ends with our version; the
        // path is cut to its file name.
        const std::string opinion = Field(form, "Opinion");
        EXPECT_EQ(opinion.rfind("download failed: a%26x%3Dy.kvr 100%25 stalled Updater Version : ", 0), 0u)
            << opinion;
        // Had the "&x=y" of the error text gone out unescaped, a field named x with the value
        // "y.kvr 100..." would be found here.
        EXPECT_EQ(Field(form, "x"), "");
        EXPECT_EQ(Field(form, "Mail"), "help@quorvane.example");
        EXPECT_EQ(Field(form, c.publisher ? "Cpu" : "CPU"), "Test CPU");
        // Field gives "" both for a missing key and for an empty value. The key count further down
        // settles which it is, since an additional key would raise it.
        EXPECT_EQ(Field(form, c.publisher ? "CPU" : "Cpu"), "");
        EXPECT_EQ(Field(form, c.publisher ? "Resolution" : "Resolutions"), "1024x768");
        EXPECT_EQ(form.find(c.publisher ? "&Resolutions=" : "&Resolution="), std::string::npos);
        EXPECT_EQ(Field(form, "Tel"), c.publisher ? "N/A" : "");
        EXPECT_EQ(Field(form, "Guid"), c.publisher ? kDefaultReportGuid : "");
        EXPECT_EQ(Field(form, "ProgramLanguage"), c.publisher ? "KOREAN" : "");
        EXPECT_EQ(Field(form, "ProgName"), c.publisher ? "Quorvane KVR Publisher" : "Quorvane Reader");
        EXPECT_EQ(Field(form, "Mac"), "0a0b0c0d0e0f");
        // Every key once: 18 after "time=", 3 more for the publisher, and the closing "&".
        EXPECT_EQ(FieldCount(form), c.publisher ? 22 : 19) << form;
        // The pattern fixes the order of the keys, but its ".*" would also swallow an unexpected
        // key. Only together with the count above does it show that the form holds these keys and
        // no others.
        const std::regex order(c.publisher
                                   ? "time=.*&Ver=.*&Name=.*&Opinion=.*&Mail=.*&Tel=.*&Guid=.*&ProgramLanguage=.*&Mac=.*"
                                     "&Ip=.*&ProgName=.*&Cpu=.*&Ram=.*&OsMajor=.*&OsMinor=.*&OsLanguage=.*&OsSp=.*"
                                     "&OsBuildNo=.*&DxVersion=.*&GraphicCard=.*&VideoMemory=.*&Resolution=.*&"
                                   : "time=.*&Ver=.*&Name=.*&Opinion=.*&Mail=.*&Mac=.*&Ip=.*&ProgName=.*&CPU=.*&Ram=.*"
                                     "&OsMajor=.*&OsMinor=.*&OsLanguage=.*&OsSp=.*&OsBuildNo=.*&DxVersion=.*"
                                     "&GraphicCard=.*&VideoMemory=.*&Resolutions=.*&");
        EXPECT_TRUE(std::regex_match(form, order)) << form;
    }
    // The time is the fixed one from ReportTime and not the clock's, so finding it in the log
    // shows that sending a report also records the report's own time there.
    EXPECT_NE(kvrfixture::ReadFile(platform::log::LogPath("QuorvaneUpdate.log")).find("datetime : 2026-12-16 03:04:05"),
              std::string::npos);
    // The reply's verdict changes nothing but the answer.
    office.SetForm(200, "FALSE");
    CBackOfficeRequest request(office.Host(), office.Host(), 0);
    request.SetTimeouts(net::Timeouts{2000, 2000}, 5000);
    // The request itself succeeds with status 200; the false result comes from the body "FALSE"
    // alone.
    EXPECT_FALSE(SendFailureReport(request, tagFailureReport{}, Facts(), tagReportSettings{}, ReportTime()));
}

TEST(FailureReport, ValuesAndVersionsAsSent) {
    tagFailureReport report;
    report.appName = "Flatleaf.exe";
    tagMachineFacts facts = Facts();
    // The two bytes of the UTF-8 letter are escaped one by one as %C3%A9, and "+", "=" and "&"
    // become %2B, %3D and %26. Spaces stay as they are.
    facts.card = "Carte graphique \xC3\xA9+=&";
    // The two version arguments go to different places: the first becomes the Ver field and the
    // second ends the opinion. They differ here so that a swap would be noticed.
    const std::string form = BuildFailureReport(ReportTime(), report, facts, "2.0.1", "2.0.2", tagReportSettings{});
    EXPECT_EQ(Field(form, "Ver"), "2.0.1");
    EXPECT_NE(Field(form, "Opinion").find("Updater Version : 2.0.2"), std::string::npos);
    EXPECT_EQ(Field(form, "GraphicCard"), "Carte graphique %C3%A9%2B%3D%26");
    // Line breaks are escaped as well, so a value of several lines stays one field on one line.
    EXPECT_EQ(EscapeReportValue("a b\r\n%"), "a b%0D%0A%25");
}

TEST(FailureReport, AddressesOnlyWithTheUsersConsent) {
    const auto network = [] {
        return machine::NetworkSurvey(
            [](std::vector<machine::InterfaceEntry>& out) {
                // The adapters are handed over as index 3, then index 2. The expected address ends
                // in 0a, that of index 2, so the choice follows the index and not the order of the
                // list.
                machine::InterfaceEntry a, b;
                a.index = 2, a.link = true, a.mac = {0x02, 0, 0, 0, 0, 0x0a};
                b.index = 3, b.link = true, b.mac = {0x02, 0, 0, 0, 0, 0x0b};
                out = {b, a};
                return true;
            },
            [](std::string& out) {
                out = "198.51.100.3";
                return true;
            });
    };
    const auto probe = [](machine::GraphicsFacts&) { return false; };
    auto agreed = network();
    // The probe reports failure, which turns the graphics version into "0.0" instead of leaving it
    // empty. Collecting goes on regardless, and the width and height become "800x600".
    tagMachineFacts facts = CollectMachineFacts(true, agreed, 800, 600, probe);
    EXPECT_EQ(facts.mac, "02000000000a") << "the first adapter";
    EXPECT_EQ(facts.ip, "198.51.100.3");
    EXPECT_EQ(facts.dxVersion, "0.0");
    EXPECT_EQ(facts.screen, "800x600");
    // A fresh survey, because the one before has already been used: its count of enumerations
    // could not show that a refusal looks nothing up.
    auto refused = network();
    facts = CollectMachineFacts(false, refused, 0, 0, probe);
    EXPECT_EQ(facts.mac, "dontknow");
    EXPECT_EQ(facts.ip, "dontknow");
    EXPECT_EQ(refused.Enumerations(), 0) << "nothing is looked up without consent";
    EXPECT_EQ(facts.screen, "") << "headless";
    const std::string form = BuildFailureReport(ReportTime(), tagFailureReport{}, facts, "", "1", tagReportSettings{});
    EXPECT_NE(form.find("&Mac=dontknow&Ip=dontknow&"), std::string::npos);

    // Failed lookups give the same "dontknow" as a refusal, so the form does not tell the two
    // apart.
    machine::NetworkSurvey none([](std::vector<machine::InterfaceEntry>&) { return false; },
                                [](std::string&) { return false; });
    EXPECT_EQ(GetAdapterMacAddress(none), "dontknow");
    EXPECT_EQ(GetLocalIpAddress(none), "dontknow");

    // The consent is a setting, off unless set.
    const std::string ini = platform::JoinPath(platform::ConfigDir(), "vs.ini");
    // The unnamed stream is closed at the end of this statement, so the text is on disk before
    // FromSettings reads it. Opening it also empties the file, which is why each write replaces
    // all earlier settings.
    std::ofstream(ini) << "[Update]\r\nSupportMail=desk@quorvane.example\r\n";
    EXPECT_FALSE(tagReportSettings::FromSettings().shareAddresses);
    EXPECT_EQ(tagReportSettings::FromSettings().supportMail, "desk@quorvane.example");
    EXPECT_EQ(tagReportSettings::FromSettings().guid, kDefaultReportGuid);
    std::ofstream(ini) << "[Update]\r\nReportNetworkAddresses=1\r\n";
    EXPECT_TRUE(tagReportSettings::FromSettings().shareAddresses);
    std::remove(ini.c_str());
}

// A path counts as local when its "/" starts a word or follows a quote or a bracket; a "/" inside
// a word, as in "3/4" or "bin/QuorvaneReader", is left alone. A path ending in "/" has no file
// name and vanishes, leaving the two spaces around it.
TEST(FailureReport, LocalPathsAreCutToTheirFileNames) {
    const struct {
        const char* text;
        const char* sent;
    } cases[] = {
        {"/home/ann/Books/a.kvr", "a.kvr"},
        {"cannot open /home/ann/.cache/quorvane/quorvane-work-x1/QuorvaneReader: No such file",
         "cannot open QuorvaneReader: No such file"},
        {"rename '/opt/q/bin/Ambrolinth.new' failed (13)", "rename 'Ambrolinth.new' failed (13)"},
        {"(/home/ann/x)", "(x)"},
        {"folder /home/ann/ ended", "folder  ended"},
        // Addresses, relative parts and plain words stay.
        {"https://update1.quorvane.net/update/reader/update.xml timed out",
         "https://update1.quorvane.net/update/reader/update.xml timed out"},
        {"bin/QuorvaneReader and 3/4 done", "bin/QuorvaneReader and 3/4 done"},
        {"100% stalled", "100% stalled"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CutLocalPaths(c.text), c.sent) << c.text;
}

TEST(FailureReport, MachineFactsOnlyWithConsentAskedOnce) {
    const std::string ini = platform::JoinPath(platform::ConfigDir(), "vs.ini");
    const std::string kept = "[Update]\r\nSupportMail=desk@quorvane.example\r\n";
    // Both counters run on through all three stages and are never reset, so the expected numbers
    // are totals: asked goes 1, 1, 2 and collected 0, 0, 1, 1.
    int asked = 0, collected = 0;
    const auto collect = [&] {
        ++collected;
        return Facts();
    };
    const auto answer = [&](bool yes) {
        return [&asked, yes] {
            ++asked;
            return yes;
        };
    };

    // Refused: nothing collected, nothing of the machine in the form, never asked again.
    std::ofstream(ini) << kept;
    tagReportSettings settings = tagReportSettings::FromSettings();
    EXPECT_EQ(settings.machineFacts, MachineFactsConsent::Unasked);
    // The answer is stored in vs.ini by this call itself, which the reload of the settings below
    // proves.
    tagMachineFacts facts = MachineFactsWithConsent(settings, answer(false), collect);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(collected, 0);
    const std::string form = BuildFailureReport(ReportTime(), tagFailureReport{}, facts, "2.0.1", "2.0.2", settings);
    for (const char* key : {"CPU", "Ram", "OsMajor", "OsMinor", "OsLanguage", "OsSp", "OsBuildNo", "DxVersion",
                            "GraphicCard", "VideoMemory", "Resolutions"})
        EXPECT_EQ(Field(form, key), "") << key;
    EXPECT_EQ(Field(form, "Mac"), "dontknow");
    EXPECT_EQ(Field(form, "Ver"), "2.0.1");
    settings = tagReportSettings::FromSettings();
    EXPECT_EQ(settings.machineFacts, MachineFactsConsent::Refused);
    EXPECT_EQ(settings.supportMail, "desk@quorvane.example") << "the other settings stay";
    // The asker would now say yes, but the stored refusal wins and it is not called.
    MachineFactsWithConsent(settings, answer(true), collect);
    EXPECT_EQ(asked, 1) << "asked once";
    EXPECT_EQ(collected, 0);

    // Given: collected, and kept.
    std::ofstream(ini) << kept;
    settings = tagReportSettings::FromSettings();
    facts = MachineFactsWithConsent(settings, answer(true), collect);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(collected, 1);
    EXPECT_EQ(facts.cpu, "Test CPU");
    EXPECT_EQ(tagReportSettings::FromSettings().machineFacts, MachineFactsConsent::Given);

    // Nobody to ask (an automated run): nothing of the machine, and nothing kept.
    std::ofstream(ini) << kept;
    settings = tagReportSettings::FromSettings();
    // Without an asker the consent stays unasked instead of being stored as refused, so a later
    // run with a user present can still ask.
    facts = MachineFactsWithConsent(settings, nullptr, collect);
    EXPECT_EQ(collected, 1);
    EXPECT_EQ(facts.cpu, "");
    EXPECT_EQ(tagReportSettings::FromSettings().machineFacts, MachineFactsConsent::Unasked);
    std::remove(ini.c_str());
}

TEST(FailureReport, CollectorsOnThisMachine) {
    // Values depend on the machine, so only their shape is checked. The first digit must not be 0,
    // which rules out "0MB" as an answer.
    EXPECT_TRUE(std::regex_match(GetPhysicalMemory(), std::regex("[1-9][0-9]*MB"))) << GetPhysicalMemory();
    CSystemInfo info;
    info.Collect();
    EXPECT_FALSE(info.m_strCpu.empty());
    EXPECT_FALSE(info.m_strOsName.empty());
    EXPECT_TRUE(std::regex_match(info.m_strDxVersion, std::regex("[0-9]+\\.[0-9]+"))) << info.m_strDxVersion;
}
