/*
 * Turns a "key:value|" command line into a prompt and, on Yes, into a web address for the opener.
 * RunManualSetup drives it: GetCommandField cuts out the items, the product's mutex is taken,
 * MakePromptTexts fills the dialog, and OfferedAddress picks what openUrl gets. Product names are
 * compared without case. A name that is neither Reader nor Publisher gets no caption, icon or
 * mutex, yet still the publisher's download path.
 */
#include "companions/setupprompt/setup_prompt_core.h"

#include <strings.h>

#include "companions/common/companion_utils.h"
#include "platform/ini.h"
#include "platform/ipc.h"
#include "platform/paths.h"
#include "res/resource_library.h"

#ifndef QUORVANE_SETUP_HOST
#define QUORVANE_SETUP_HOST "https://www.quorvane.net"
#endif

namespace setupprompt {

namespace {

bool IsProduct(const std::string& appName, const char* product) { return strcasecmp(appName.c_str(), product) == 0; }

}  // namespace

std::string GetCommandField(const std::string& text, const std::string& key, const std::string& separator) {
    // An empty key would match at position 0 and return the first item whole.
    if (key.empty()) return std::string();
    const size_t at = text.find(key);
    if (at == std::string::npos) return std::string();
    const size_t from = at + key.size();
    // In "mode:in|stall|" the value starts at 5 and the separator is found at 7, so the result is
    // "in"; a value cannot contain the separator.
    const size_t end = separator.empty() ? std::string::npos : text.find(separator, from);
    if (end == std::string::npos) return std::string();
    return text.substr(from, end - from);
}

PromptTexts MakePromptTexts(const std::string& mode, const std::string& appName, const std::string& reason) {
    PromptTexts texts;
    // A full disk is the user's to mend before any setup can be fetched.
    texts.firstLine = res::LoadString(strcasecmp(reason.c_str(), "nospace") == 0         ? kStringNoSpace
                                      : strcasecmp(mode.c_str(), "install") == 0 ? kStringInstallFailed
                                                                                  : kStringUpdateFailed);
    if (IsProduct(appName, "Reader")) {
        texts.productName = "Quorvane Reader";
        texts.caption = res::LoadString(kStringReaderCaption);
        texts.productIcon = kIconReader;
    } else if (IsProduct(appName, "Publisher")) {
        texts.productName = "Quorvane KVR Publisher";
        texts.caption = res::LoadString(kStringPublisherCaption);
        texts.productIcon = kIconPublisher;
    }
    // Formatted for an unknown product too, whose empty name just leaves a gap in the sentence.
    texts.secondLine = FormatText(res::LoadString(kStringSecondLine), texts.productName);
    return texts;
}

std::string PromptMutexName(const std::string& appName) {
    if (IsProduct(appName, "Reader")) return kReaderPromptMutex;
    if (IsProduct(appName, "Publisher")) return kPublisherPromptMutex;
    return std::string();
}

std::string SetupHost() {
    platform::IniFile ini(platform::JoinPath(platform::ConfigDir(), "vs.ini"));
    ini.Load();
    return ini.GetString("Setup", "Host", QUORVANE_SETUP_HOST);
}

std::string SetupAddress(const std::string& appName, const std::string& host) {
    std::string base = host;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + (IsProduct(appName, "Reader") ? kReaderSetupPath : kPublisherSetupPath);
}

std::string OfferedAddress(const std::string& filename, const std::string& appName, const std::string& host) {
    const bool web = strncasecmp(filename.c_str(), "https://", 8) == 0 || strncasecmp(filename.c_str(), "http://", 7) == 0;
    return web ? filename : SetupAddress(appName, host);
}

PromptOutcome RunManualSetup(const std::string& commandLine, const PromptHooks& hooks) {
    if (commandLine.empty()) return PromptOutcome::kEmptyCommandLine;
    const std::string filename = GetCommandField(commandLine, "filename:", "|");
    const std::string appName = GetCommandField(commandLine, "appname:", "|");
    const std::string mode = GetCommandField(commandLine, "mode:", "|");
    const std::string reason = GetCommandField(commandLine, "reason:", "|");
    // Declared at function level so that the mutex is held through the dialog and the opener call,
    // until return.
    platform::NamedMutex mutex;
    const std::string mutexName = PromptMutexName(appName);
    if (!mutexName.empty()) {
        bool existed = false;
        // Only a mutex that already existed ends the run; if Create fails for another reason, the
        // prompt is shown without it.
        if (!mutex.Create(mutexName, &existed) && existed) return PromptOutcome::kAlreadyShown;
    }
    // An unset dialog hook counts as No.
    const bool yes = hooks.runDialog && hooks.runDialog(MakePromptTexts(mode, appName, reason));
    if (!yes) return PromptOutcome::kNo;
    const std::string host = hooks.host ? hooks.host() : SetupHost();
    // Only a web address is handed to the opener.
    const std::string url = OfferedAddress(filename, appName, host);
    const bool web = strncasecmp(url.c_str(), "https://", 8) == 0 || strncasecmp(url.c_str(), "http://", 7) == 0;
    const bool opened = web && hooks.openUrl && hooks.openUrl(url);
    return opened ? PromptOutcome::kYes : PromptOutcome::kOpenFailed;
}

}  // namespace setupprompt
