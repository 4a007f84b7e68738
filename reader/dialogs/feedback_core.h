#pragma once
// The feedback form without its window: the check of what the user typed, the machine survey
// gathered by the form's six operations, the body sent to the web service and the send.
//
// A session is shared between the form and its worker: the worker gathers the survey and
// sends; the form reads the survey text for its preview and asks the session to stop when it
// goes. Every value goes out percent-encoded ("%", "&", "=", "+" and control bytes) in the
// legacy code page, a character the code page lacks as its "&#NNNN;" reference, so no entry
// can add or rewrite a field. The adapter and host addresses are sent only when the user
// ticked the form's box; otherwise their keys go out empty.
#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sysinfo/machine_info.h"

class CWebServiceClient;

// Edit controls and their limits.
constexpr int IDD_FEEDBACK = 1239;
constexpr int IDC_FEEDBACK_NAME = 1240;
constexpr int IDC_FEEDBACK_MAIL = 1242;
constexpr int IDC_FEEDBACK_OPINION = 1243;
constexpr size_t kFeedbackNameChars = 50, kFeedbackMailChars = 50, kFeedbackOpinionChars = 500;

// Strings of the language library.
constexpr int IDS_FEEDBACK_PATH = 61505;
constexpr int IDS_FEEDBACK_NO_NAME = 61507;
constexpr int IDS_FEEDBACK_NO_MAIL = 61509;
constexpr int IDS_FEEDBACK_NO_OPINION = 61510;
constexpr int IDS_FEEDBACK_SENT = 61511;
constexpr int IDS_FEEDBACK_FAILED = 61512;
constexpr int IDS_FEEDBACK_BAD_MAIL = 61513;
constexpr int IDS_APP_TITLE = 57344;

struct tagFeedbackEntries {
    std::string name, mail, opinion;  // UTF-8
    bool shareAddresses = false;      // the box "include my network adapter and IP address"
};

// The survey texts, one per form key, empty until found.
struct tagFeedbackSurvey {
    std::string CPU, Ram, OsMajor, OsMinor, OsSp, OsBuildNo, OsLanguage, DxVersion, GraphicCard, VideoMemory,
        Resolutions;
};

// Trims the three entries and checks them in the form's order: the refusal's message id
// and the control that takes the focus, or {0, 0} when they may go.
struct FeedbackRefusal {
    int message = 0;
    int control = 0;
};
FeedbackRefusal CheckFeedbackEntries(tagFeedbackEntries& entries);

// One value as it goes into the body: in `codePage`, characters it lacks as "&#NNNN;", then
// percent-encoded.
std::string EncodeFeedbackValue(const std::string& utf8, const std::string& codePage);

// "time=%d-%.2d-%.2d %.2d:%.2d:%.2d" of a local time.
std::string FeedbackTimeText(const std::tm& local);

// The values the body carries besides the entries and the survey.
struct FeedbackFacts {
    std::string version;   // the reader's product version
    std::string progName;  // string 57344
    std::string mac, ip;   // sent only when the entries say so
};
// The 19 keys in order with their encoded values and the closing "&", then the zero byte the
// length counts.
std::vector<char> BuildFeedbackBody(const std::tm& local, const tagFeedbackEntries& entries,
                                    const tagFeedbackSurvey& survey, const FeedbackFacts& facts,
                                    const std::string& codePage);

// The survey and the send of one form.
class CFeedbackSession {
public:
    using ClientFactory = std::function<std::unique_ptr<CWebServiceClient>()>;
    // The client of each send; a client of the reader's settings unless replaced.
    explicit CFeedbackSession(ClientFactory factory = {});
    ~CFeedbackSession();

    // The form's six operations, in the order the form calls them. The screen size comes
    // from the caller, the rest from the machine; each leaves its texts as they were when
    // its source fails.
    void GetScreenInfo(int width, int height);
    void GetOsInfo();
    void GetDirectXInfo();
    void GetLanguageInfo();
    void GetMemoryInfo();
    void GetCpuInfo();
    // All six once (later calls wait for the first), and the two addresses.
    void Gather(int width, int height);
    tagFeedbackSurvey Survey() const;
    // The survey as the preview shows it, one "Key=value" a line, the addresses as they
    // would be sent.
    std::string SurveyText(bool shareAddresses) const;

    // Gathers (when not yet), builds the body for `local` time and posts it; true when the
    // answer holds "TRUE". Logs the time line.
    bool SendFeedback(const tagFeedbackEntries& entries, const std::tm& local);

    // Ends a send under way (its post gives "OFFLINE") and any later one.
    void Abort() { m_abort = true; }
    bool Aborted() const { return m_abort; }
    // The graphics probe (tests give one of their own).
    void SetGraphicsProbe(machine::GraphicsProbe probe) { m_probe = std::move(probe); }

private:
    std::unique_ptr<CWebServiceClient> MakeClient() const;

    ClientFactory m_factory;
    machine::GraphicsProbe m_probe = machine::ProbeGraphics;
    std::atomic<bool> m_abort{false};
    std::mutex m_gatherMutex;  // held through a gathering
    mutable std::mutex m_mutex;
    bool m_bGathered = false;
    tagFeedbackSurvey m_survey;
    std::string m_strMac, m_strIp;
};
