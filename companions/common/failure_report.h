#pragma once
// The report a failed update sends to the back office: what failed, for which product and
// version, and a description of the machine. The machine facts come from the machine
// description library, gathered here under the updater's own names (CSystemInfo and the
// five values computed on request); the updater's choices over them stay its own: the first
// network adapter, and "dontknow" for an address that cannot be found.
//
// The description of the machine goes only with the user's consent, asked once and kept in
// vs.ini [Update] ReportMachineFacts (1 yes, 0 no); without it every machine value is empty
// (the addresses "dontknow") and the report carries the errors and the versions alone. The
// adapter and IP addresses identify the machine: even with that consent they are sent only
// when the user agreed through vs.ini [Update] ReportNetworkAddresses=1. Local paths in the
// error texts are cut to their file names, so no folder (nor the login name in it) leaves the
// machine. Every value is percent-escaped ("%", "&", "=", "+", control bytes and bytes above
// 127) so a path or error text cannot break or add fields; the keys and their order stay.
#include <ctime>
#include <functional>
#include <string>

#include "sysinfo/machine_info.h"

class CBackOfficeRequest;

inline constexpr const char* kUnknownAddress = "dontknow";
inline constexpr const char* kMissingProductVersion = "1.1.1.5";
inline constexpr const char* kDefaultSupportMail = "support@quorvane.example";
inline constexpr const char* kDefaultReportGuid = "5E0C2A91-7B4D-4F1E-9A63-2D8B71C04F5A";

// The texts CSystemInfo::Collect fills.
class CSystemInfo {
public:
    explicit CSystemInfo(machine::GraphicsProbe probe = machine::ProbeGraphics) : m_probe(std::move(probe)) {}
    // Graphics, then the operating system, then the processor.
    void Collect();
    void ReadOsVersion();
    void ReadDirectXInfo();
    void ReadCpuName();

    std::string m_strOsName, m_strOsEdition, m_strServicePack, m_strBuild;
    std::string m_strDxVersion, m_strGraphicCard, m_strVideoMemory;
    std::string m_strCpu;

private:
    machine::GraphicsProbe m_probe;
};

// The values computed on request. The two addresses read "dontknow" when none is found; the
// screen size is the one the updater's window hands in ("%dx%d"; empty without a window).
std::string GetAdapterMacAddress(machine::NetworkSurvey& network);
std::string GetLocalIpAddress(machine::NetworkSurvey& network);
std::string GetPhysicalMemory();
std::string GetOsLanguage();
std::string GetScreenResolution(int width, int height);

// Everything the report says of the machine, as sent.
struct tagMachineFacts {
    std::string mac, ip, cpu, ram, osName, osEdition, country, servicePack, build, dxVersion, card, videoMemory,
        screen;
};
// Gathers them in the report's order; the addresses are looked up only with `shareAddresses`.
tagMachineFacts CollectMachineFacts(bool shareAddresses, machine::NetworkSurvey& network, int screenWidth,
                                    int screenHeight, const machine::GraphicsProbe& probe = machine::ProbeGraphics);

// What the update dialog and the application hand the report.
struct tagFailureReport {
    int productIndex = 0;         // 0 to 2 the reader's programs, 3 the publisher
    std::string appName;          // given with "@app="
    std::string errors;           // the engine's error text
    std::string stallText;        // the dialog's own text of download stalls
    std::string installFolder;
};

// Whether the user let the description of the machine go with failure reports.
enum class MachineFactsConsent { Unasked, Given, Refused };

// vs.ini [Update] SupportMail, ReportGuid, ReportNetworkAddresses and ReportMachineFacts, with
// their defaults.
struct tagReportSettings {
    std::string supportMail = kDefaultSupportMail;
    std::string guid = kDefaultReportGuid;
    bool shareAddresses = false;
    MachineFactsConsent machineFacts = MachineFactsConsent::Unasked;
    static tagReportSettings FromSettings();
    // Keeps the user's answer in vs.ini; false when it could not be written.
    static bool SaveMachineFactsConsent(bool given);
};

// The facts sent without the user's consent: nothing of the machine.
tagMachineFacts WithheldMachineFacts();
// What the report says of the machine: when the user was never asked, `ask` asks (true for
// yes) and the answer is kept; `collect` runs only with consent.
tagMachineFacts MachineFactsWithConsent(tagReportSettings& settings, const std::function<bool()>& ask,
                                        const std::function<tagMachineFacts()>& collect);

// `text` with every local path cut to its file name ("/home/ann/books/a.kvr" reads "a.kvr");
// addresses ("https://host/path") stay as they are.
std::string CutLocalPaths(const std::string& text);

bool IsPublisherReport(int productIndex);
// "AddReaderUserOpinion.asp" or "AddUserOpinion.asp".
std::string FailureReportPage(int productIndex);
// The program whose version is reported, in the install folder.
std::string FailureReportProgram(const tagFailureReport& report);
// A value as it goes into the form.
std::string EscapeReportValue(const std::string& text);

// The form text for a local time: `productVersion` empty when the product's program is
// missing, `ownVersion` the updater's.
std::string BuildFailureReport(const std::tm& local, const tagFailureReport& report, const tagMachineFacts& facts,
                               const std::string& productVersion, const std::string& ownVersion,
                               const tagReportSettings& settings);

// Collects, builds and posts the report (attempt 0) and logs its time; true when the reply
// holds "TRUE" (which changes nothing for the caller).
bool SendFailureReport(CBackOfficeRequest& request, const tagFailureReport& report, const tagMachineFacts& facts,
                       const tagReportSettings& settings, const std::tm& local);
// The same for the update dialog: the settings of this computer, and its machine as of now
// when the user agrees (`askConsent` is asked when the user never answered).
bool SendFailureReport(const tagFailureReport& report, int screenWidth, int screenHeight,
                       const std::function<bool()>& askConsent);
