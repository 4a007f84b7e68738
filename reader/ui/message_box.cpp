#include "reader/ui/message_box.h"

#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/generic/msgdlgg.h>

#include <cstdlib>

#include "reader/common/reader_log.h"
#include "reader/ui/app_texts.h"
#include "reader/ui/gtk_bridge.h"

namespace {

// How often, and how many times, a shown box looks whether the display shows its owner yet.
constexpr int kLiftLookMs = 50;
constexpr int kLiftLooks = 100;

// A shown dialog of the reader that stays on top of the others (the start-up tip), or null.
wxWindow* DialogOnTop() {
    for (wxWindow* w : wxTopLevelWindows)
        if (dynamic_cast<wxDialog*>(w) && w->IsShown() && w->HasFlag(wxSTAY_ON_TOP)) return w;
    return nullptr;
}

}  // namespace

int DoMessageBox(const std::string& text, long type, wxWindow* owner, const std::string& caption) {
    const char* noModal = std::getenv("QUORVANE_NO_MODAL");
    long buttons = type & 0xF;
    long icon = type & 0xF0;
    if (icon == 0 && (buttons == MB_OK || buttons == MB_OKCANCEL || buttons == MB_YESNOCANCEL ||
                      buttons == MB_YESNO))
        icon = MB_ICONEXCLAMATION;
    LogPrintf("MessageBox: %s", text.c_str());
    if (noModal && std::string(noModal) == "1") {
        if (buttons == MB_YESNO || buttons == MB_YESNOCANCEL) return (type & MB_DEFBUTTON2) ? IDNO : IDYES;
        return IDOK;
    }
    long style = buttons == MB_OKCANCEL     ? wxOK | wxCANCEL
                 : buttons == MB_YESNO      ? wxYES_NO
                 : buttons == MB_YESNOCANCEL ? wxYES_NO | wxCANCEL
                                             : wxOK;
    if ((type & MB_DEFBUTTON2) && (buttons == MB_YESNO || buttons == MB_YESNOCANCEL)) style |= wxNO_DEFAULT;
    style |= icon == MB_ICONERROR         ? wxICON_ERROR
             : icon == MB_ICONQUESTION    ? wxICON_QUESTION
             : icon == MB_ICONINFORMATION ? wxICON_INFORMATION
             : icon == MB_ICONEXCLAMATION ? wxICON_EXCLAMATION
                                          : 0;
    // The generic box runs wx's own modal loop, so EndModalDialogs can answer it.
    // A box's modal loop leaves every other window of the reader dead, so the box must be
    // seen: under a dialog that stays on top it would hold the reader with nothing to answer.
    // While such a dialog shows, the box belongs to it, and the window manager keeps it above.
    if (wxWindow* onTop = DialogOnTop()) owner = onTop;
    wxGenericMessageDialog dlg(owner, wxString::FromUTF8(text), wxString::FromUTF8(caption.empty() ? AppName() : caption), style);
    // Escape and the title bar's close take the box's escape answer, which without a Cancel
    // button the toolkit makes the affirmative one: a Yes/No question would answer Yes. They
    // answer No (Cancel where the box has one), the answer that changes nothing.
    if (buttons == MB_YESNO) dlg.SetEscapeId(wxID_NO);
    // A box shown just after its owner (at the start) can reach the window manager before the
    // owner is a window of its own: it is then not kept above the owner, which maps over it,
    // and the reader waits on a box nobody sees. Once the display shows both, the manager is
    // told again whose the box is, and the box is lifted above its owner.
    wxTimer lift;
    int looks = 0;
    lift.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(dlg.GetParent()));
        int x = 0, y = 0;
        const bool both = top && WindowOriginOnScreen(top, &x, &y) && WindowOriginOnScreen(&dlg, &x, &y);
        if (!both && top && ++looks < kLiftLooks) return;
        lift.Stop();
        if (both && RestateOwner(&dlg, top)) dlg.Raise();
    });
    dlg.Bind(wxEVT_SHOW, [&lift](wxShowEvent& e) {
        e.Skip();
        if (e.IsShown()) lift.Start(kLiftLookMs);
    });
    switch (dlg.ShowModal()) {
        case wxID_YES: return IDYES;
        case wxID_NO: return IDNO;
        case wxID_CANCEL: return IDCANCEL;
        default: return IDOK;
    }
}

bool EndModalDialogs() {
    bool ended = false;
    for (wxWindow* w : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(w);
        if (dialog && dialog->IsModal()) {
            dialog->EndModal(wxID_CANCEL);
            ended = true;
        }
    }
    return ended;
}
