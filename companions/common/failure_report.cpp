/*
 * Builds the form text that describes a failed update and posts it to the back office. The
 * overload for the dialog loads the settings, settles consent through MachineFactsWithConsent and
 * passes the resulting facts and the local time to the other overload. That one finds the
 * product's version, lets BuildFailureReport assemble the fields and posts them to the product's
 * page. Consent has to be settled before this point, because BuildFailureReport sends whatever
 * facts it is given. The product index selects the page, the program whose version is read and
 * some of the field keys.
 */
#include "companions/common/failure_report.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "companions/common/back_office.h"
#include "companions/common/install_record.h"
#include "companions/common/update_log.h"
#include "companions/common/updater_utils.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "sysinfo/dx_diag_info.h"

// Has to run before the fields are read; until then they are empty.
void CSystemInfo::Collect() {
    ReadDirectXInfo();
    ReadOsVersion();
    ReadCpuName();
}

void CSystemInfo::ReadOsVersion() {
    machine::OsText os;
    // On failure the fields keep their values, empty on a new object, so the report still goes out
    // with blanks.
    if (!machine::ReadOsText(os)) return;
    m_strOsName = os.name;
    m_strOsEdition = os.edition;
    m_strServicePack = os.servicePack;
    m_strBuild = os.build;
}

void CSystemInfo::ReadDirectXInfo() {
    const machine::GraphicsTexts texts = machine::ReadGraphicsTexts(m_probe);
    m_strDxVersion = texts.version;
    m_strGraphicCard = texts.card;
    m_strVideoMemory = texts.memory;
}

void CSystemInfo::ReadCpuName() { machine::ReadCpuName(m_strCpu); }

std::string GetAdapterMacAddress(machine::NetworkSurvey& network) {
    std::vector<std::string> adapters;
    // Both tests are needed: a survey may succeed with an empty list, and front() on that would be
    // undefined.
    if (!network.Adapters(adapters) || adapters.empty()) return kUnknownAddress;
    return adapters.front();
}

std::string GetLocalIpAddress(machine::NetworkSurvey& network) {
    const std::string host = network.Host();
    return host.empty() ? kUnknownAddress : host;
}

std::string GetPhysicalMemory() {
    std::string ram;
    machine::ReadPhysicalMemory(ram);
    return ram;
}

std::string GetOsLanguage() {
    std::string country;
    machine::ReadCountry(country);
    return country;
}

std::string GetScreenResolution(int width, int height) { return machine::FormatScreen(width, height); }

tagMachineFacts CollectMachineFacts(bool shareAddresses, machine::NetworkSurvey& network, int screenWidth,
                                    int screenHeight, const machine::GraphicsProbe& probe) {
    tagMachineFacts facts;
    CSystemInfo info(probe);
    // Fills the fields copied below; memory, country and screen are not among them and are
    // computed by their own calls.
    info.Collect();
    facts.mac = shareAddresses ? GetAdapterMacAddress(network) : kUnknownAddress;
    facts.ip = shareAddresses ? GetLocalIpAddress(network) : kUnknownAddress;
    facts.cpu = info.m_strCpu;
    facts.ram = GetPhysicalMemory();
    facts.osName = info.m_strOsName;
    facts.osEdition = info.m_strOsEdition;
    facts.country = GetOsLanguage();
    facts.servicePack = info.m_strServicePack;
    facts.build = info.m_strBuild;
    facts.dxVersion = info.m_strDxVersion;
    facts.card = info.m_strGraphicCard;
    facts.videoMemory = info.m_strVideoMemory;
    facts.screen = GetScreenResolution(screenWidth, screenHeight);
    return facts;
}

tagReportSettings tagReportSettings::FromSettings() {
    platform::IniFile ini(platform::JoinPath(platform::ConfigDir(), "vs.ini"));
    ini.Load();
    tagReportSettings s;
    s.supportMail = ini.GetString("Update", "SupportMail", kDefaultSupportMail);
    s.guid = ini.GetString("Update", "ReportGuid", kDefaultReportGuid);
    s.shareAddresses = ini.GetInt("Update", "ReportNetworkAddresses", 0) != 0;
    // The default -1 marks a missing key. Only 1 and 0 count as answers; another value, such as 2,
    // reads as Unasked, so the user is asked again.
    const int facts = ini.GetInt("Update", "ReportMachineFacts", -1);
    s.machineFacts = facts == 1   ? MachineFactsConsent::Given
                     : facts == 0 ? MachineFactsConsent::Refused
                                  : MachineFactsConsent::Unasked;
    return s;
}

bool tagReportSettings::SaveMachineFactsConsent(bool given) {
    platform::IniFile ini(platform::JoinPath(platform::ConfigDir(), "vs.ini"));
    // Loaded first so that Save writes the file's other settings back along with the answer.
    ini.Load();
    ini.SetInt("Update", "ReportMachineFacts", given ? 1 : 0);
    return ini.Save();
}

// The remaining members stay empty strings, so their keys still appear in the report, as in
// "&Ram=&OsMajor=".
tagMachineFacts WithheldMachineFacts() {
    tagMachineFacts facts;
    facts.mac = kUnknownAddress;
    facts.ip = kUnknownAddress;
    return facts;
}

tagMachineFacts MachineFactsWithConsent(tagReportSettings& settings, const std::function<bool()>& ask,
                                        const std::function<tagMachineFacts()>& collect) {
    // With no `ask` function an unanswered question stays unanswered: the facts are withheld and
    // nothing is saved, so a later report can still ask.
    if (settings.machineFacts == MachineFactsConsent::Unasked && ask) {
        const bool given = ask();
        // Set before saving, so the answer holds for this report even when vs.ini cannot be
        // written.
        settings.machineFacts = given ? MachineFactsConsent::Given : MachineFactsConsent::Refused;
        if (!tagReportSettings::SaveMachineFactsConsent(given))
            UpdateLogPrintf("the answer on the machine description could not be kept");
    }
    // Tested after the question, so a fresh refusal, an old one and an unasked state all end here
    // without `collect` being run.
    if (settings.machineFacts != MachineFactsConsent::Given) return WithheldMachineFacts();
    return collect();
}

std::string CutLocalPaths(const std::string& text) {
    // A path starts with "/" where no word, address or other path goes on (so "https://a/b" and
    // "a/b" stay) and runs to a blank, a quote or a bracket; its last part is kept.
    const auto starts = [&](size_t i) {
        if (text[i] != '/') return false;
        if (i == 0) return true;
        // The cast matters because std::isalnum is undefined for negative values. Bytes from 0x80
        // up count as part of a word, so a "/" after a non-ASCII letter does not start a path.
        const auto before = static_cast<unsigned char>(text[i - 1]);
        return !(std::isalnum(before) || before == ':' || before == '/' || before == '.' || before == '_' ||
                 before == '-' || before == '~' || before >= 0x80);
    };
    const auto ends = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == ')' || c == ']' ||
               c == '>' || c == ',' || c == ';';
    };
    std::string out;
    size_t i = 0;
    // Copies text through until a path starts, then replaces that path. In "cannot open /a/b.kvr:
    // denied", `end` stops at the blank and `stop` before the colon, so "/a/b.kvr" becomes "b.kvr"
    // and the result is "cannot open b.kvr: denied".
    while (i < text.size()) {
        if (!starts(i)) {
            out += text[i++];
            continue;
        }
        size_t end = i;
        while (end < text.size() && !ends(text[end])) ++end;
        // A path's trailing ":" belongs to the sentence ("cannot open /a/b: reason").
        size_t stop = end;
        while (stop > i + 1 && text[stop - 1] == ':') --stop;
        const std::string path = text.substr(i, stop - i);
        // rfind finds at least the leading slash, as the path starts with one. A path that ends in
        // "/" leaves nothing.
        out += path.substr(path.rfind('/') + 1);
        out += text.substr(stop, end - stop);
        // Resumes at the character that ended the path, which the next pass copies as ordinary
        // text.
        i = end;
    }
    return out;
}

bool IsPublisherReport(int productIndex) { return productIndex == 3; }

std::string FailureReportPage(int productIndex) {
    return IsPublisherReport(productIndex) ? "AddUserOpinion.asp" : "AddReaderUserOpinion.asp";
}

std::string FailureReportProgram(const tagFailureReport& report) {
    return ProductProgramPath(report.installFolder, IsPublisherReport(report.productIndex) ? "Publisher.exe"
                                                                                            : "QuorvaneReader.exe");
}

std::string EscapeReportValue(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        // Without the cast a byte above 127 could be negative and index outside kHex.
        const auto c = static_cast<unsigned char>(ch);
        // "&" becomes "%26" and the two UTF-8 bytes C3 A9 become "%C3%A9"; a space passes
        // unchanged. Escaping "%" itself keeps an original "%26" distinct from an escaped "&", as
        // it turns into "%2526".
        if (c < 0x20 || c >= 0x7F || c == '%' || c == '&' || c == '=' || c == '+') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// Expects raw values and escapes them here; a caller that escaped them beforehand would have its
// "%" signs escaped again.
std::string BuildFailureReport(const std::tm& local, const tagFailureReport& report, const tagMachineFacts& facts,
                               const std::string& productVersion, const std::string& ownVersion,
                               const tagReportSettings& settings) {
    const bool publisher = IsPublisherReport(report.productIndex);
    const auto value = EscapeReportValue;
    char time[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions; "%.2d" pads to two digits.
    // This field has to stay first, because SendFailureReport cuts the logged time out by
    // position.
    std::snprintf(time, sizeof(time), "time=%d-%.2d-%.2d %.2d:%.2d:%.2d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string text = time;
    text += "&Ver=" + (productVersion.empty() ? std::string(kMissingProductVersion) : value(productVersion));
    text += "&Name=" + value(report.appName);
    // Paths are cut before escaping: a line break that ends a path would otherwise already read
    // "%0A" and no longer be recognised as its end.
    text += "&Opinion=" + value(CutLocalPaths(report.errors + report.stallText) + "Updater Version : " + ownVersion);
    text += "&Mail=" + value(settings.supportMail);
    // These three fields exist for the publisher alone and sit between Mail and Mac.
    if (publisher) text += "&Tel=N/A&Guid=" + value(settings.guid) + "&ProgramLanguage=KOREAN";
    text += "&Mac=" + value(facts.mac);
    text += "&Ip=" + value(facts.ip);
    text += "&ProgName=" + value(publisher ? "Quorvane KVR Publisher" : "Quorvane Reader");
    // The key's spelling depends on the product, "Cpu" or "CPU", as with "Resolution" and
    // "Resolutions" below.
    text += (publisher ? "&Cpu=" : "&CPU=") + value(facts.cpu);
    text += "&Ram=" + value(facts.ram);
    text += "&OsMajor=" + value(facts.osName);
    text += "&OsMinor=" + value(facts.osEdition);
    text += "&OsLanguage=" + value(facts.country);
    text += "&OsSp=" + value(facts.servicePack);
    text += "&OsBuildNo=" + value(facts.build);
    text += "&DxVersion=" + value(facts.dxVersion);
    text += "&GraphicCard=" + value(facts.card);
    text += "&VideoMemory=" + value(facts.videoMemory);
    text += (publisher ? "&Resolution=" : "&Resolutions=") + value(facts.screen) + "&";
    return text;
}

bool SendFailureReport(CBackOfficeRequest& request, const tagFailureReport& report, const tagMachineFacts& facts,
                       const tagReportSettings& settings, const std::tm& local) {
    const std::string program = FailureReportProgram(report);
    // An empty path means there is no program to ask, and the empty version then makes
    // BuildFailureReport use kMissingProductVersion.
    const std::string productVersion = program.empty() ? std::string() : GetFileVersionString(program);
    const std::string text = BuildFailureReport(local, report, facts, productVersion, GetOwnVersionString(), settings);
    // Skips the 5 characters of "time=" and takes the 19 of "YYYY-MM-DD hh:mm:ss".
    UpdateLogPrintf("datetime : %s", text.substr(5, 19).c_str());
    const std::string reply =
        request.PostForm(FailureReportPage(report.productIndex), std::vector<uint8_t>(text.begin(), text.end()), 0);
    return reply.find("TRUE") != std::string::npos;
}

bool SendFailureReport(const tagFailureReport& report, int screenWidth, int screenHeight,
                       const std::function<bool()>& askConsent) {
    tagReportSettings settings = tagReportSettings::FromSettings();
    // The lambda runs inside this call, so its references stay valid. The network survey is
    // created within it and therefore does not exist without consent.
    const tagMachineFacts facts = MachineFactsWithConsent(settings, askConsent, [&] {
        machine::NetworkSurvey network;
        return CollectMachineFacts(settings.shareAddresses, network, screenWidth, screenHeight);
    });
    // Read after the question to the user, so the report carries the time of sending and not the
    // time the dialog opened.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Fills the caller's own structure, where localtime would use one shared by the whole process.
    localtime_r(&now, &local);
    CBackOfficeRequest request;
    return SendFailureReport(request, report, facts, settings, local);
}
