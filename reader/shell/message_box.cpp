/*
 * Shows a modal message with wx while callers keep the Win32 flags and results: the low four bits
 * of type choose the buttons, the next four the icon.
 */
#include "reader/shell/message_box.h"

#include <wx/msgdlg.h>

#include <cstdlib>

#include "reader/common/reader_log.h"

int DoMessageBox(const std::string& text, long type, wxWindow* owner) {
    const char* noModal = std::getenv("QUORVANE_NO_MODAL");
    long buttons = type & 0xF;
    long icon = type & 0xF0;
    // A call without an icon gets the exclamation mark, so plain MB_OK shows one.
    if (icon == 0 && (buttons == MB_OK || buttons == MB_OKCANCEL || buttons == MB_YESNOCANCEL ||
                      buttons == MB_YESNO))
        icon = MB_ICONEXCLAMATION;
    // Exactly "1" suppresses the dialog: the text is logged and the affirmative answer returned at
    // once, so a Yes/No question counts as Yes.
    if (noModal && std::string(noModal) == "1") {
        LogPrintf("MessageBox: %s", text.c_str());
        return buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? IDYES : IDOK;
    }
    long style = buttons == MB_OKCANCEL     ? wxOK | wxCANCEL
                 : buttons == MB_YESNO      ? wxYES_NO
                 : buttons == MB_YESNOCANCEL ? wxYES_NO | wxCANCEL
                                             : wxOK;
    style |= icon == MB_ICONERROR         ? wxICON_ERROR
             : icon == MB_ICONQUESTION    ? wxICON_QUESTION
             : icon == MB_ICONINFORMATION ? wxICON_INFORMATION
             : icon == MB_ICONEXCLAMATION ? wxICON_EXCLAMATION
                                          : 0;
    wxMessageDialog dlg(owner, wxString::FromUTF8(text), "Quorvane Reader", style);
    switch (dlg.ShowModal()) {
        case wxID_YES: return IDYES;
        case wxID_NO: return IDNO;
        case wxID_CANCEL: return IDCANCEL;
        default: return IDOK;
    }
}
