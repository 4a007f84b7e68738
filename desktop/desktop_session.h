#pragma once
// The GUI programs as the desktop session sees them: one identity for all their windows, the
// launch feedback a desktop starts them with, and its list of recently used files.
#include <string>

namespace desktop {

// Names the program before its first window: the window class (WM_CLASS instance and class)
// and the name shown for the application. Its icon (the files "<instanceName>-<size>.png" in
// DataDir()/icons, else the icon theme's "<instanceName>") is read on a worker meanwhile and
// given to the windows by UseProgramIcons. Call once the toolkit has started and before any
// window is made.
void SetProgramIdentity(const std::string& instanceName, const std::string& className,
                        const std::string& displayName);

// Gives the program's icon to every window: those made from now on take it by themselves,
// those made before get it now, every size, or only the smallest where the window shows in
// no task list (a caption strip, a floating bar). A window with icons of its own keeps them.
// A program calls it once its first window stands: the window manager then maps that window
// without first reading every size of the icon. Later calls do nothing.
void UseProgramIcons();

// Takes the user's locale for the toolkit, so its dialogs and standard buttons speak the
// user's language, while numbers keep the C form in every file the process writes. False
// (the C locale stays) when the toolkit does not know the user's locale. With `textsLater` the
// toolkit's texts are read on a worker, and UseToolkitTexts gives them to the toolkit: call
// it before the toolkit shows any dialog or standard button.
bool UseUserLocale(bool textsLater = false);
// Waits for the texts UseUserLocale(true) is reading and gives them to the toolkit. Once; later
// calls, and calls without such a read, do nothing.
void UseToolkitTexts();

// The launch-feedback id the desktop started this process with (DESKTOP_STARTUP_ID). The
// toolkit clears the variable when it starts, so main() takes it first. Empty when none.
std::string TakeStartupId();
const std::string& StartupId();

// Brings a shown top-level window (a GtkWidget*) to the front for the launch with this id,
// which also ends that launch's feedback; without an id it is raised as the user's request.
void PresentWindow(void* gtkWindow, const std::string& startupId);

// Keeps the keyboard with a box (a GtkWidget* of a top-level window) while it is up: another
// program's window that takes it without the user's doing (a reader coming up behind the box
// raises itself) gives it back, up to a few times. Once the user has pressed a key or a button
// anywhere since the box had the keyboard, the keyboard stays where the user put it. Call
// before the box is shown.
void HoldKeyboard(void* gtkWindow);

// While it lives, every top-level window this program shows is held as HoldKeyboard holds
// one: for boxes the toolkit makes inside their own modal call.
class HoldKeyboardOfShownWindows {
public:
    HoldKeyboardOfShownWindows();
    ~HoldKeyboardOfShownWindows();
    HoldKeyboardOfShownWindows(const HoldKeyboardOfShownWindows&) = delete;
    HoldKeyboardOfShownWindows& operator=(const HoldKeyboardOfShownWindows&) = delete;

private:
    unsigned m_signal = 0;
    unsigned long m_hook = 0;
};

// Adds a local file to the desktop's recently used files; false when it cannot.
bool AddRecentFile(const std::string& path, const std::string& mimeType);

}  // namespace desktop
