/*
 * Checks the typed entries, collects facts about the machine, packs both into a form body and
 * posts it. A send runs through Gather, BuildFeedbackBody and a client's Post; it does not check
 * the entries, so the caller runs CheckFeedbackEntries first. The session is used from two
 * threads: m_mutex guards the survey, the addresses and the gathered flag, m_gatherMutex lets one
 * gathering run at a time, and the abort flag is atomic and needs no lock. Where both mutexes are
 * needed, m_gatherMutex is taken first.
 */
#include "reader/dialogs/feedback_core.h"

#include <cstdio>

#include "platform/encoding.h"
#include "reader/common/reader_log.h"
#include "reader/common/reader_utils.h"
#include "reader/web/web_service_client.h"
#include "res/resource_library.h"
#include "sysinfo/dx_diag_info.h"

namespace {

constexpr size_t kCountryChars = 99;

bool NotEmpty(const std::string& text) { return !text.empty(); }

}  // namespace

// Trims in place, so the caller goes on to send the trimmed texts. The first failing check decides
// the refusal; a message of 0 means accepted.
FeedbackRefusal CheckFeedbackEntries(tagFeedbackEntries& entries) {
    entries.name = machine::Trim(entries.name);
    entries.mail = machine::Trim(entries.mail);
    entries.opinion = machine::Trim(entries.opinion);
    if (!NotEmpty(entries.name)) return {IDS_FEEDBACK_NO_NAME, IDC_FEEDBACK_NAME};
    if (!NotEmpty(entries.mail)) return {IDS_FEEDBACK_NO_MAIL, IDC_FEEDBACK_MAIL};
    if (entries.mail.find('@') == std::string::npos || entries.mail.find('.') == std::string::npos)
        return {IDS_FEEDBACK_BAD_MAIL, IDC_FEEDBACK_MAIL};
    if (!NotEmpty(entries.opinion)) return {IDS_FEEDBACK_NO_OPINION, IDC_FEEDBACK_OPINION};
    return {};
}

// Converts one character at a time, so a character the code page lacks costs only itself and not
// the whole text. NextCodePoint moves pos on, which makes start to pos the bytes of the current
// character.
std::string EncodeFeedbackValue(const std::string& utf8, const std::string& codePage) {
    std::string legacy;
    size_t pos = 0;
    while (pos < utf8.size()) {
        const size_t start = pos;
        const char32_t c = platform::NextCodePoint(utf8, pos);
        if (c < 0x80) {
            legacy += static_cast<char>(c);
            continue;
        }
        std::string bytes;
        if (platform::ConvertCodePage(std::string_view(utf8).substr(start, pos - start), "UTF-8", codePage.c_str(),
                                      bytes) &&
            !bytes.empty()) {
            legacy += bytes;
        } else {
            // The number is decimal: U+20AC becomes "&#8364;" where the code page has no euro
            // sign. Percent-encoding comes last, over the finished bytes, so the "&" of this
            // reference is encoded too and cannot begin a new field.
            legacy += "&#" + std::to_string(static_cast<uint32_t>(c)) + ";";
        }
    }
    return EncodeFormValue(legacy);
}

// std::tm counts years from 1900 and months from 0, so a tm_year of 100 prints as 2000 and a
// tm_mon of 0 as 01. The text includes its own key and can open the body as it is.
std::string FeedbackTimeText(const std::tm& local) {
    char text[64];
    std::snprintf(text, sizeof(text), "time=%d-%.2d-%.2d %.2d:%.2d:%.2d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::vector<char> BuildFeedbackBody(const std::tm& local, const tagFeedbackEntries& entries,
                                    const tagFeedbackSurvey& survey, const FeedbackFacts& facts,
                                    const std::string& codePage) {
    const auto value = [&](const std::string& text) { return EncodeFeedbackValue(text, codePage); };
    const std::string none;
    std::string body = FeedbackTimeText(local);
    body += "&Ver=" + value(facts.version);
    body += "&Name=" + value(entries.name);
    body += "&Mail=" + value(entries.mail);
    body += "&Opinion=" + value(entries.opinion);
    // The facts hold the addresses whether or not the box was ticked; this choice and the one
    // below are what keep them out of the body.
    body += "&Mac=" + value(entries.shareAddresses ? facts.mac : none);
    body += "&Ip=" + value(entries.shareAddresses ? facts.ip : none);
    body += "&ProgName=" + value(facts.progName);
    body += "&CPU=" + value(survey.CPU);
    body += "&Ram=" + value(survey.Ram);
    body += "&OsMajor=" + value(survey.OsMajor);
    body += "&OsMinor=" + value(survey.OsMinor);
    body += "&OsLanguage=" + value(survey.OsLanguage);
    body += "&OsSp=" + value(survey.OsSp);
    body += "&OsBuildNo=" + value(survey.OsBuildNo);
    body += "&DxVersion=" + value(survey.DxVersion);
    body += "&GraphicCard=" + value(survey.GraphicCard);
    body += "&VideoMemory=" + value(survey.VideoMemory);
    body += "&Resolutions=" + value(survey.Resolutions) + "&";
    std::vector<char> bytes(body.begin(), body.end());
    bytes.push_back('\0');
    return bytes;
}

// --- session --------------------------------------------------------------------------------

CFeedbackSession::CFeedbackSession(ClientFactory factory) : m_factory(std::move(factory)) {}

CFeedbackSession::~CFeedbackSession() = default;

// Gives each use a fresh client. The abort check holds a pointer to this session's flag, so a
// client must not outlive the session; the callers here keep it in a local variable. A factory
// must return a real client, since it is used at once.
std::unique_ptr<CWebServiceClient> CFeedbackSession::MakeClient() const {
    auto client = m_factory ? m_factory() : std::make_unique<CWebServiceClient>();
    const std::atomic<bool>* abort = &m_abort;
    client->SetAbortCheck([abort] { return abort->load(); });
    return client;
}

void CFeedbackSession::GetScreenInfo(int width, int height) {
    const std::string text = machine::FormatScreen(width, height);
    if (text.empty()) return;
    std::lock_guard lock(m_mutex);
    m_survey.Resolutions = text;
}

// Like the other operations, this reads the machine before taking m_mutex, so a slow source does
// not hold up a preview that wants the texts.
void CFeedbackSession::GetOsInfo() {
    machine::OsText os;
    if (!machine::ReadOsText(os)) return;
    std::lock_guard lock(m_mutex);
    m_survey.OsMajor = os.name;
    m_survey.OsMinor = os.edition;
    m_survey.OsSp = os.servicePack;
    m_survey.OsBuildNo = os.build;
}

// m_probe is read without a lock, so a replacement has to be set before a gathering can start.
void CFeedbackSession::GetDirectXInfo() {
    const machine::GraphicsTexts texts = machine::ReadGraphicsTexts(m_probe);
    std::lock_guard lock(m_mutex);
    m_survey.DxVersion = texts.version;
    m_survey.GraphicCard = texts.card;
    m_survey.VideoMemory = texts.memory;
}

void CFeedbackSession::GetLanguageInfo() {
    std::string country;
    if (!machine::ReadCountry(country)) return;
    std::lock_guard lock(m_mutex);
    m_survey.OsLanguage = machine::CutChars(country, kCountryChars);
}

void CFeedbackSession::GetMemoryInfo() {
    std::string ram;
    if (!machine::ReadPhysicalMemory(ram)) return;
    std::lock_guard lock(m_mutex);
    m_survey.Ram = ram;
}

void CFeedbackSession::GetCpuInfo() {
    std::string cpu;
    if (!machine::ReadCpuName(cpu)) return;
    std::lock_guard lock(m_mutex);
    m_survey.CPU = cpu;
}

// A second caller waits at m_gatherMutex and then finds the flag set. The screen size of the first
// call therefore stands, and later sizes are ignored.
void CFeedbackSession::Gather(int width, int height) {
    std::lock_guard gathering(m_gatherMutex);
    {
        // Released before the operations run: each locks m_mutex itself, and locking a std::mutex
        // twice on one thread is not allowed.
        std::lock_guard lock(m_mutex);
        if (m_bGathered) return;
    }
    GetScreenInfo(width, height);
    GetOsInfo();
    GetDirectXInfo();
    GetLanguageInfo();
    GetMemoryInfo();
    GetCpuInfo();
    auto client = MakeClient();
    const std::string mac = client->GetMacAddress();
    const std::string ip = client->GetIPAddress();
    // Addresses and flag change under one lock, so whoever sees the flag also sees the addresses.
    // The flag is set even when a source failed; those texts stay empty without another try.
    std::lock_guard lock(m_mutex);
    m_strMac = mac;
    m_strIp = ip;
    m_bGathered = true;
}

tagFeedbackSurvey CFeedbackSession::Survey() const {
    std::lock_guard lock(m_mutex);
    return m_survey;
}

// May be called before or during a gathering; what is not yet known shows as a key with nothing
// after "=". The lock is held to the end because s refers to the live survey.
std::string CFeedbackSession::SurveyText(bool shareAddresses) const {
    std::lock_guard lock(m_mutex);
    const tagFeedbackSurvey& s = m_survey;
    const std::pair<const char*, std::string> rows[] = {
        {"Mac", shareAddresses ? m_strMac : ""}, {"Ip", shareAddresses ? m_strIp : ""},
        {"CPU", s.CPU}, {"Ram", s.Ram}, {"OsMajor", s.OsMajor}, {"OsMinor", s.OsMinor},
        {"OsLanguage", s.OsLanguage}, {"OsSp", s.OsSp}, {"OsBuildNo", s.OsBuildNo}, {"DxVersion", s.DxVersion},
        {"GraphicCard", s.GraphicCard}, {"VideoMemory", s.VideoMemory}, {"Resolutions", s.Resolutions},
    };
    std::string text;
    for (const auto& [key, value] : rows) text += std::string(key) + "=" + value + "\n";
    return text;
}

bool CFeedbackSession::SendFeedback(const tagFeedbackEntries& entries, const std::tm& local) {
    // Does nothing when the survey is already there. A caller that wants the real screen size in
    // it must call Gather with that size first.
    Gather(0, 0);
    const std::string time = FeedbackTimeText(local);
    LogPrintf("datetime : %s", time.c_str());
    FeedbackFacts facts;
    facts.version = GetProductVersion();
    facts.progName = res::LoadString(IDS_APP_TITLE);
    {
        // The block ends the lock before Survey() is called below, which locks the same mutex.
        std::lock_guard lock(m_mutex);
        facts.mac = m_strMac;
        facts.ip = m_strIp;
    }
    std::vector<char> body = BuildFeedbackBody(local, entries, Survey(), facts, platform::LegacyCodePage());
    // Taken before the body is moved into the call, and it counts the closing zero byte.
    const size_t length = body.size();
    // Spares the post when the form has already gone; an abort after this point reaches the client
    // through its abort check.
    if (m_abort) return false;
    auto client = MakeClient();
    const std::string answer = client->Post(res::LoadString(IDS_FEEDBACK_PATH), std::move(body), length);
    // An exact, case-sensitive search: an empty answer or "OFFLINE" counts as not sent.
    return answer.find("TRUE") != std::string::npos;
}
