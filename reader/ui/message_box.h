#pragma once
#include <string>

class wxWindow;

// Button set and icon of a box, as the reader's callers name them.
enum MessageBoxType : long {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON2 = 0x100,  // the second button (No of Yes/No) is the default
};
enum { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// Every message box of the reader: owned by the main window, captioned with the
// application's name, an exclamation icon added to OK/OK-Cancel/Yes-No(-Cancel) boxes that
// name none. With QUORVANE_NO_MODAL=1 the text goes to the log and the default button's
// answer comes back at once (automated runs never block on a box).
// Every box's text is also written to the log.
// A caption of its own replaces the application's name when given.
int DoMessageBox(const std::string& text, long type, wxWindow* owner, const std::string& caption = std::string());

// Answers every open modal dialog with Cancel, as when the reader is asked to end; true when
// there was one.
bool EndModalDialogs();
