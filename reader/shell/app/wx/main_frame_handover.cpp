// The main frame's side of the 3D hand-over: the open documents go to the 3D reader through a
// shared block, the launcher starts it, and the reader closes once the 3D reader took over.
#include <unistd.h>
#include <wx/checkbox.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <cstdio>

#include "platform/clock.h"
#include "platform/ipc.h"
#include "reader/common/reader_log.h"
#include "reader/common/reader_utils.h"
#include "reader/dialogs/notice_dialogs.h"
#include "reader/document/viewer_doc.h"
#include "reader/shell/app/command_line.h"
#include "reader/shell/frame/wx/main_frame.h"
#include "reader/ui/message_box.h"
#include "reader/records/messages.h"
#include "reader/shell/app/wx/viewer_app.h"
#include "res/resource_library.h"
#include "res/text_format.h"

namespace {

constexpr const char* kHandoverBlock = "Palimorine_MF";
constexpr const char* kHandoverSemaphore = "PalimorineSem_Toggle";
constexpr size_t kHandoverBlockSize = 65536;
constexpr int kPollMs = 50;
constexpr uint64_t kHandoverTimeoutMs = 20000;

}  // namespace

// The objects of one hand-over, alive while the timer polls for the 3D reader.
struct CMainFrame::HandoverTo3D {
    platform::SharedBlock block;
    platform::NamedSemaphore semaphore;
    wxTimer timer;
    uint64_t deadline = 0;

    // Unmaps and closes the block, releases the semaphore once, closes it; the names go, as
    // their creator's are no longer needed.
    void Finish() {
        timer.Stop();
        block.Close();
        semaphore.Release();
        semaphore.Close();
        platform::SharedBlock::Unlink(kHandoverBlock);
        platform::NamedSemaphore::Unlink(kHandoverSemaphore);
    }
};

void CMainFrame::BindHandover() {
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnSwitchTo3D(); }, ID_SWITCH_TO_3D);
}

int64_t CMainFrame::HandoverLParam(const platform::ChannelMessage& msg) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8 && i < msg.data.size(); ++i) v |= uint64_t {msg.data[i]} << (8 * i);
    return static_cast<int64_t>(v);
}

void CMainFrame::OnSwitchTo3D() {
    if (m_handoverOut) return;  // one hand-over at a time
    C2DViewerApp& app = wxGetApp();
    // The notice before the switch, while the settings ask for it: anything but OK ends the
    // command, and its ticked box stops it for good.
    if (app.m_pSettings && app.m_pSettings->Settings().m_nToggleDlg) {
        CToggleNoticeDlg notice(this);
        LogPrintf("the notice before the switch shows, its box %s", notice.CheckBox()->IsChecked() ? "ticked" : "clear");
        if (notice.ShowModal() != wxID_OK) {
            LogPrintf("the switch to the 3D reader was cancelled at its notice");
            return;
        }
        if (notice.Result() == 1) {
            app.m_pSettings->Settings().m_nToggleDlg = 0;
            LogPrintf("the notice before the switch is not shown again");
        }
        if (m_handoverOut || IsBeingDeleted()) return;
    }
    const std::string folder = GetModuleFolder();
    for (const char* listed : {"Solidleaf.exe", "Ambrolinth.exe"}) {
        const std::string file = ProgramFileName(listed);
        if (FileExists(folder + "/" + file)) continue;
        DoMessageBox(res::FormatString(61453, "%s could not be found. Please install Quorvane Reader again.", {file}), MB_OK,
                     this);
        return;
    }

    auto handover = std::make_shared<HandoverTo3D>();
    // A block left by a reader that died in a hand-over must not stop this one.
    platform::SharedBlock::Unlink(kHandoverBlock);
    if (!handover->block.Create(kHandoverBlock, kHandoverBlockSize)) {
        DoMessageBox(LastErrorBoxText(), MB_OK, this);
        return;
    }
    std::vector<std::string> paths;
    for (C2DViewerDoc* doc : app.m_docManager.Documents()) paths.push_back(doc->GetFilePath());
    std::vector<uint8_t> bytes = MakeToggleBlock(static_cast<uint32_t>(getpid()), paths, kHandoverBlockSize);
    std::copy(bytes.begin(), bytes.end(), handover->block.Data());

    platform::NamedSemaphore::Unlink(kHandoverSemaphore);
    if (!handover->semaphore.Create(kHandoverSemaphore, 0)) {
        LogPrintf("the hand-over semaphore could not be made");
        handover->Finish();
        return;
    }
    wxBeginBusyCursor();
    const std::string launcher = folder + "/" + ProgramFileName("Ambrolinth.exe");
    if (platform::StartProcess({launcher, "toggle_solidleaf"}) <= 0) {
        LogPrintf("%s could not be started", launcher.c_str());
        handover->Finish();
        wxEndBusyCursor();
        return;
    }
    // Polled on a timer so the window keeps answering, the launcher's hand-over included.
    handover->deadline = platform::NowMs() + kHandoverTimeoutMs;
    m_handoverOut = handover;
    handover->timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        auto h = m_handoverOut;
        if (!h) return;
        if (h->semaphore.Wait(0)) {
            // The 3D reader has read the block; the wait cursor stays until it reports back.
            if (wxGetApp().m_pSettings) wxGetApp().m_pSettings->SetViewerType(2);
            LogPrintf("the 3D reader took the hand-over block");
            h->Finish();
            m_handoverOut.reset();
        } else if (platform::NowMs() >= h->deadline) {
            LogPrintf("the 3D reader did not take the hand-over");
            h->Finish();
            m_handoverOut.reset();
            if (wxIsBusy()) wxEndBusyCursor();
        }
    });
    handover->timer.Start(kPollMs);
}

void CMainFrame::OnHandoverDone(uint64_t wParam, int64_t lParam) {
    if (wxIsBusy()) wxEndBusyCursor();
    if (wParam == COPYDATA_COMMAND_LINE && lParam != 0) {
        LogPrintf("the 3D reader took over the documents");
        // After the answer: closing stops the channel that carries it.
        CallAfter([this] { Close(); });
    }
}
