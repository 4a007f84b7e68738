// The reader's message boxes answered at the keyboard and by the window manager's close, on a
// display with a window manager: Escape and the close never answer Yes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/listctrl.h>
#include <wx/timer.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "reader/dialogs/annotation_list_dlg.h"
#include "reader/document/fake/fake_document.h"
#include "reader/ui/message_box.h"
#include "res/resource_library.h"
#include "testing/wx_window_test_support.h"

namespace {

using namespace wintest;

std::unique_ptr<ManagedDisplay> g_display;

class DisplayEnd : public ::testing::Environment {
    void TearDown() override { g_display.reset(); }
};
const auto* g_displayEnd = ::testing::AddGlobalTestEnvironment(new DisplayEnd);
const auto* g_wx = ::testing::AddGlobalTestEnvironment(new WxEnvironment("reader_message_box_window_tests", [] {
    g_display = std::make_unique<ManagedDisplay>("1024x768x24");
    if (g_display->Display().empty()) return;
    setenv("DISPLAY", g_display->Display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    // The boxes are shown for real here.
    unsetenv("QUORVANE_NO_MODAL");
}));

// xdotool with these arguments, started beside the box and not waited for: the box's modal
// loop must go on meanwhile. The test's own child, reaped by the test.
pid_t StartXdotool(const std::vector<std::string>& args) {
    std::vector<char*> argv {const_cast<char*>("xdotool")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execvp("xdotool", argv.data());
        _exit(127);
    }
    return pid;
}

// Plays the user at the box titled `caption` (any message box when empty) while its modal loop
// runs: once the display shows it, the window manager is asked to make it the active window;
// once the box has the keyboard focus, `key` is pressed.
class BoxDriver : public wxTimer {
public:
    BoxDriver(std::string caption, std::string key) : m_caption(std::move(caption)), m_key(std::move(key)) { Start(30); }
    ~BoxDriver() override {
        Stop();
        for (pid_t pid : m_children) {
            int status = 0;
            if (pid > 0 && waitpid(pid, &status, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
        }
    }
    void Notify() override {
        wxDialog* box = nullptr;
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* d = dynamic_cast<wxGenericMessageDialog*>(w);
                d && d->IsModal() && (m_caption.empty() || d->GetTitle() == m_caption))
                box = d;
        if (!box || !ShownOnDisplay(box)) return;
        if (!m_activated) {
            m_activated = true;
            const std::string title = box->GetTitle().utf8_string();
            m_children.push_back(StartXdotool({"search", "--onlyvisible", "--name", "^" + title + "$", "windowactivate"}));
        } else if (!m_pressed && box->IsActive() && wxWindow::FindFocus() &&
                   wxGetTopLevelParent(wxWindow::FindFocus()) == box) {
            m_pressed = true;
            m_children.push_back(StartXdotool({"key", "--clearmodifiers", m_key}));
        }
    }
    bool Pressed() const { return m_pressed; }

private:
    std::string m_caption, m_key;
    bool m_activated = false, m_pressed = false;
    std::vector<pid_t> m_children;
};

}  // namespace

TEST(MessageBoxKeys, EscapeAndTheCloseNeverAnswerYes) {
    ASSERT_TRUE(g_display && !g_display->Display().empty()) << (g_display ? g_display->Error() : "");
    struct Case {
        long type;
        const char* key;  // alt+F4: the window manager's close, as its title-bar button asks
        int want;
    } cases[] = {
        {MB_YESNO | MB_ICONQUESTION, "Escape", IDNO},
        {MB_YESNO | MB_ICONQUESTION, "alt+F4", IDNO},
        {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, "Escape", IDNO},
        {MB_YESNO, "alt+F4", IDNO},
        {MB_YESNOCANCEL | MB_ICONQUESTION, "Escape", IDCANCEL},
        {MB_YESNOCANCEL | MB_ICONQUESTION, "alt+F4", IDCANCEL},
        {MB_OKCANCEL, "Escape", IDCANCEL},
        // The keys do reach the box: Enter takes its default button.
        {MB_YESNO | MB_ICONQUESTION, "Return", IDYES},
        {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, "Return", IDNO},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string caption = "Question " + std::to_string(++n);
        SCOPED_TRACE(caption + " " + c.key);
        BoxDriver driver(caption, c.key);
        // A box the key never reached is ended as the reader's own end does, with Cancel,
        // which the Yes/No cases never want, rather than left waiting.
        wxTimer giveUp;
        giveUp.Bind(wxEVT_TIMER, [](wxTimerEvent&) { EndModalDialogs(); });
        giveUp.StartOnce(30000);
        const int answer = DoMessageBox("Delete the selected annotations?", c.type, nullptr, caption);
        giveUp.Stop();
        EXPECT_TRUE(driver.Pressed()) << "the box never had the focus";
        EXPECT_EQ(answer, c.want);
        // The box has gone before the next comes (the driver's ticks would never let the
        // program settle).
        driver.Stop();
        EXPECT_TRUE(Settle());
    }
}

// The question of the annotation list's Delete, answered with Escape and with the close: the
// marks stay.
TEST(MessageBoxKeys, EscapeOnTheDeleteQuestionKeepsTheMarks) {
    ASSERT_TRUE(g_display && !g_display->Display().empty());
    const char* bin = std::getenv("QUORVANE_BIN_DIR");
    res::SetActive(res::ResourceLibrary::Load("Resource2DENG", bin ? bin : "."));
    ASSERT_TRUE(res::Active());
    FakeDocument doc(6);
    auto* bookmark = static_cast<CBookmarkAnnotation*>(doc.AddAnnotation(ANNOT_BOOKMARK));
    bookmark->m_nPage = 2;
    bookmark->SetText(u"Maps");
    auto* dlg = new CAnnotationListDlg(&doc, nullptr);
    dlg->Show();
    wxListCtrl* list = dlg->List();
    ASSERT_EQ(list->GetItemCount(), 1);
    for (const char* key : {"Escape", "alt+F4"}) {
        SCOPED_TRACE(key);
        list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        ASSERT_TRUE(Settle());
        ASSERT_TRUE(dlg->FindWindow(IDC_ANNOTLIST_DELETE)->IsEnabled());
        BoxDriver driver("", key);
        wxTimer giveUp;
        giveUp.Bind(wxEVT_TIMER, [](wxTimerEvent&) { EndModalDialogs(); });
        giveUp.StartOnce(30000);
        wxCommandEvent press(wxEVT_BUTTON, IDC_ANNOTLIST_DELETE);
        press.SetEventObject(dlg->FindWindow(IDC_ANNOTLIST_DELETE));
        dlg->GetEventHandler()->ProcessEvent(press);
        giveUp.Stop();
        EXPECT_TRUE(driver.Pressed()) << "the question never had the focus";
        EXPECT_EQ(doc.GetAnnotationCount(), 1);
        EXPECT_EQ(list->GetItemCount(), 1);
    }
    dlg->Destroy();
    EXPECT_TRUE(Settle());
}
