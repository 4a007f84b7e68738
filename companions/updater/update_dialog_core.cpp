/*
 * Decides what the updater's window shows and what happens around a run of the engine; its effects
 * on processes and the screen go through UpdateDialogHooks. The free functions turn string ids and
 * engine figures into text. The class keeps one success flag that starts true and is only ever
 * cleared: by a stall, a failed run, an early close or a reader that stays. OnRunEnded and Finish
 * choose their road by it. QuitReader belongs before files are replaced, OnRunEnded after the run,
 * and Finish last, since it releases the mutexes and may start the product.
 */
#include "companions/updater/update_dialog_core.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>

#include "companions/common/install_record.h"
#include "companions/common/update_log.h"
#include "companions/common/update_progress.h"
#include "companions/updater/updater_app_core.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "res/resource_library.h"
#include "res/text_format.h"

UpdateDialogTexts LoadUpdateDialogTexts(bool installMode) {
    UpdateDialogTexts t;
    t.caption = res::LoadString(installMode ? 124 : 125);
    t.heading = res::LoadString(installMode ? 126 : 127);
    t.message = res::LoadString(installMode ? 121 : 109);
    t.total = res::LoadString(110);
    t.current = res::LoadString(111);
    t.timeLeft = res::LoadString(116);
    // The ids 112 to 115 must stay consecutive and in the order days, hours, minutes, seconds.
    for (int i = 0; i < 4; ++i) t.units[i] = res::LoadString(112 + i);
    t.waiting = res::LoadString(117);
    return t;
}

std::string AboutLine(const std::string& version) {
    return res::FormatString(172, "Quorvane Updater %s", {version});
}

// A size or total of 0 means not known yet: the current bar then shows the waiting text and the
// total text is left unset. With 300 bytes finished before, 200 received and a total of 1000, the
// total text gives 500 over 1000 as short byte sizes.
ProgressView ProgressViewOf(const ProgressSnapshot& s, const UpdateDialogTexts& texts) {
    const int64_t elapsed = s.now - s.startTime;
    const ProgressFigures f = ComputeProgress(s.received, s.size, s.finishedBefore, s.total, elapsed);
    ProgressView v;
    v.currentPos = f.currentPerMille;
    v.totalPos = f.totalPerMille;
    // The name is handed over only while the file stands at 0 per mille, so later reports of the
    // same file leave the label alone.
    if (f.currentPerMille == 0) {
        v.showName = true;
        v.name = s.name;
    }
    v.currentText = s.size ? CurrentFileText(s.received, s.size) : texts.waiting;
    v.timeText = FormatDuration(f.remainingSeconds, texts.units) + " / " + FormatDuration(f.estimateSeconds, texts.units);
    if (s.total) {
        v.setTotalText = true;
        v.totalText = FormatByteSize(s.finishedBefore + s.received) + " / " + FormatByteSize(s.total);
    }
    return v;
}

std::string StallText(const std::string& name, int64_t received, int64_t size) {
    // Two 64-bit numbers take at most 20 characters each, so with brackets, slash and terminator
    // 44 of the 64 bytes are used.
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "(%" PRId64 "/%" PRId64 ")", received, size);
    return name + " : 다운로드 응답 없음 " + numbers + " / ";
}

// The mode is worked out from the member m_appName, which is declared first and so already filled;
// the parameter has been moved from by then.
UpdateDialogCore::UpdateDialogCore(std::string appName, std::string command, bool installMode,
                                   std::string installFolder, UpdateDialogHooks hooks)
    : m_appName(std::move(appName)),
      m_command(std::move(command)),
      m_installFolder(std::move(installFolder)),
      m_installMode(installMode),
      m_mode(EngineMode(m_appName)),
      m_hooks(std::move(hooks)) {}

bool UpdateDialogCore::QuitReader(int answerBoundMs, int graceMs, int sliceMs) {
    // Only mode 1 has a reader to close; for the other modes the update may go on at once.
    if (m_mode != 1 || !m_hooks.readerRunning()) return true;
    m_hooks.sendQuit();
    UpdateLogPrintf("send the quit message to quorvane reader");
    const int64_t start = m_hooks.nowMs();
    // Each turn waits up to one slice and then asks whether the reader still answers. With the
    // defaults that is about 240 turns of 250 ms. A reader that falls silent can add up to two
    // graces, one waiting and one ending it.
    while (m_hooks.nowMs() - start < answerBoundMs) {
        if (m_hooks.waitReadersGone(sliceMs)) {
            UpdateLogPrintf("the reader has closed");
            return true;
        }
        if (!m_hooks.readerAnswers()) {
            // A reader that no longer answers cannot be saving anything for the user. One on
            // its way out has already closed its channel and goes by itself within the grace;
            // one that hangs is ended.
            if (m_hooks.waitReadersGone(graceMs)) {
                UpdateLogPrintf("the reader has closed");
            } else {
                UpdateLogPrintf("the reader does not answer; it is ended after %d ms", graceMs);
                m_hooks.terminateFirstReader(graceMs);
            }
            m_hooks.terminateOtherReaders();
            return true;
        }
    }
    // A last look without waiting catches a reader that ended just as the bound ran out, and
    // decides alone when the bound is 0.
    if (m_hooks.waitReadersGone(0)) return true;
    UpdateLogPrintf("the reader still runs after %d ms; nothing is updated", answerBoundMs);
    return false;
}

void UpdateDialogCore::ReaderStays() {
    // Clearing the flag keeps a later Finish from treating the untouched install as updated.
    m_success = false;
    m_hooks.releaseMutexes();
    m_hooks.showString(kStringReaderStays);
}

void UpdateDialogCore::OnStall(const std::string& name, int64_t received, int64_t size) {
    UpdateLogPrintf("update failed.");
    const std::string text = StallText(name, received, size);
    UpdateLogPrintf("%s", text.c_str());
    // Texts are appended, so several stalls all reach the failure report; each ends in a slash
    // that separates it from the next.
    m_stallText += text;
    m_success = false;
}

void UpdateDialogCore::OnRunEnded(bool success, const std::string& engineErrors, const std::string& fetchedPrompt,
                                  bool noSpace) {
    // The flag is never set back to true here: a run that stalled earlier stays failed even when
    // the engine reports success.
    if (!success) m_success = false;
    if (m_success) return;
    UpdateLogPrintf("Err update");
    m_hooks.sendFailureReport(engineErrors, m_stallText);
    if (noSpace) {
        // The prompt asks the user to free some space before fetching the setup.
        UpdateLogPrintf("no room on the disk");
        StartManualSetup(fetchedPrompt, true);
        m_hooks.showString(kStringNoSpace);
        return;
    }
    StartManualSetup(fetchedPrompt);
    // A stall text means the server stopped answering, which gets its own message.
    m_hooks.showString(m_stallText.empty() ? kStringUpdateFailed : kStringStalled);
}

void UpdateDialogCore::OnClosed(bool runSucceeded, int graceMs) {
    if (!runSucceeded) m_success = false;
    // The grace is spent only when a reader still runs. The early return skips Finish, so the
    // mutexes have to be released here.
    if (m_mode == 1 && m_hooks.readerRunning() && !m_hooks.waitReadersGone(graceMs)) {
        UpdateLogPrintf("the reader still runs; it is not started again");
        m_hooks.releaseMutexes();
        return;
    }
    Finish();
}

std::string UpdateDialogCore::StallMessage() const { return res::LoadString(kStringStalled); }

void UpdateDialogCore::Finish() {
    // The shell entries name the programs of the install the record points at: a new install
    // is recorded first.
    if (m_installMode && m_success) m_hooks.writeInstallRecord();
    // Install mode registers the shell entries after a failed run too; only the record above
    // depends on success.
    if (m_installMode) m_hooks.registerShellEntries();
    if (m_success) {
        if (m_mode >= 0 && m_mode <= 2) {
            m_hooks.createReaderShortcuts();
        } else if (m_mode == 3) {
            m_hooks.registerPublisherShell();
            m_hooks.openDocument(platform::JoinPath(m_installFolder, "Quorvane KVR Publisher Release Note.txt"));
        }
    }
    // The update mutexes go before the product is started, so it does not come up while this run
    // still holds them.
    m_hooks.releaseMutexes();
    if (!m_hooks.elevated()) {
        std::string program;
        std::vector<std::string> args;
        if (RestartCommand(program, args)) {
            UpdateLogPrintf("start %s again", program.c_str());
            // The wait for the product's own mutex makes sense only once the program has started.
            if (m_hooks.startProgram(program, args)) m_hooks.waitForMutex(ProductMutexName(m_appName));
        }
    } else if (m_success) {
        m_hooks.showString(kStringStartAgain);
    }
}

bool UpdateDialogCore::RestartCommand(std::string& program, std::vector<std::string>& args) const {
    // Flatleaf.exe is started through QuorvaneReader.exe; the other names are used as they are.
    const std::string app = ::strcasecmp(m_appName.c_str(), "Flatleaf.exe") == 0 ? "QuorvaneReader.exe" : m_appName;
    program = ProductProgramPath(m_installFolder, app);
    // The command keeps the product's launch word ("quorvanereader ..."), as a start by the
    // launcher gives it.
    args = SplitProductCommand(m_command + " /openlastkvr=y");
    return !program.empty();
}

std::string SetupPageAddress(bool publisher) {
    platform::IniFile ini(platform::JoinPath(platform::ConfigDir(), "vs.ini"));
    ini.Load();
    // An absent or empty setting falls back to the library's string.
    const std::string page = ini.GetString("Setup", publisher ? "PublisherPage" : "ReaderPage", "");
    return page.empty() ? res::LoadString(publisher ? 57357 : 57356) : page;
}

void UpdateDialogCore::StartManualSetup(const std::string& fetchedPrompt, bool noSpace) {
    const std::string parameters =
        ManualSetupParameters(m_mode, m_installMode, SetupPageAddress(false), SetupPageAddress(true), noSpace);
    // The prompt the engine fetched comes before the install's own copy. When neither gives a
    // path, the attempt is logged and nothing is started.
    const std::string program =
        !fetchedPrompt.empty() ? fetchedPrompt : ProductProgramPath(m_installFolder, "Castelbrook.exe");
    UpdateLogPrintf("manual setup: %s %s", program.c_str(), parameters.c_str());
    if (program.empty()) return;
    m_hooks.startProgram(program, {parameters});
}
