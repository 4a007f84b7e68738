// The small dialogs of the main window in their windows: the zoom dialog's keys, warning and
// layout, the countdown's steps, the notice popup's place and box, the information topics, the
// metadata search list's value column.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <functional>
#include <string>

#include "reader/dialogs/find_in_files_dlg.h"
#include "reader/dialogs/meta_search_dlg.h"
#include "reader/dialogs/notice_dialogs.h"
#include "reader/dialogs/small_dialogs.h"
#include "res/resource_library.h"
#include "testing/wx_window_test_support.h"

namespace {

// Calls `step` every 20 ms while a modal loop runs.
class ModalPoller : public wxTimer {
public:
    // The timer starts on construction, but its ticks arrive only once an event loop runs, so a
    // poller can be set up before ShowModal. Declared after its dialog, it is destroyed first and
    // no tick reaches a dead dialog.
    explicit ModalPoller(std::function<void()> step) : m_step(std::move(step)) { Start(20); }
    void Notify() override { m_step(); }

private:
    std::function<void()> m_step;
};

// ProcessEvent runs the dialog's handlers before it returns, so the caller can check the result on
// the next line; no mouse or focus is involved.
void PressButton(wxWindow* dialog, int id) {
    wxCommandEvent e(wxEVT_BUTTON, id);
    e.SetEventObject(dialog->FindWindow(id));
    dialog->GetEventHandler()->ProcessEvent(e);
}

// Called before a dialog is built, since some tests compare labels with literal English sentences.
void EnglishTexts() { res::SetActive(res::ResourceLibrary::Load("Resource2DENG")); }

}  // namespace

TEST(ZoomDialog, KeysThatReachTheEdit) {
    // The int casts give the braced list a single element type; wxKeyCode values and chars mixed
    // would not deduce.
    for (int code : {int(WXK_BACK), int(WXK_RETURN), int(WXK_ESCAPE), int(WXK_END), int(WXK_HOME), int(WXK_LEFT),
                     int(WXK_RIGHT), int(WXK_DELETE), int('0'), int('9'), int(WXK_NUMPAD0), int(WXK_NUMPAD9),
                     int(WXK_NUMPAD_DECIMAL), int('.')})
        EXPECT_TRUE(CZoomDlg::KeyPasses(code)) << code;
    // Signs and the exponent letter are stopped at the keyboard, yet the next test still feeds
    // "-5" and "1e40", because text can be set without key presses.
    for (int code : {int('A'), int('E'), int('-'), int('+'), int(','), int(' '), int(WXK_TAB), int(WXK_UP),
                     int(WXK_DOWN), int(WXK_CONTROL), int(WXK_F1)})
        EXPECT_FALSE(CZoomDlg::KeyPasses(code)) << code;
}

TEST(ZoomDialog, RefusedNumbersShowTheWarningAndKeepTheDialog) {
    EnglishTexts();
    CZoomDlg dlg(nullptr);
    dlg.SetPercent(112.5f);
    EXPECT_EQ(dlg.Edit()->GetValue(), "112.5");
    // Its buttons have room for their texts.
    for (int id : {wxID_OK, wxID_CANCEL}) {
        // The best size is what the control needs for its label under the current theme and font,
        // so no pixel sizes are fixed here.
        const wxWindow* button = dlg.FindWindow(id);
        ASSERT_TRUE(button);
        EXPECT_GE(button->GetSize().y, button->GetBestSize().y) << id;
        EXPECT_GE(button->GetSize().x, button->GetBestSize().x) << id;
    }
    std::vector<float> asked;
    // Stands in for the page view and records each number it is asked about, so the test can tell
    // a number refused by the dialog itself from one refused by the view.
    dlg.m_accept = [&asked](float percent) {
        asked.push_back(percent);
        return percent < 1000;  // a factor the page view refuses
    };
    // Taken while no warning has been shown yet, to prove later that showing it does not move the
    // buttons.
    const wxRect okBefore = dlg.FindWindow(wxID_OK)->GetRect();
    struct Case {
        const char* text;
        // "1e40" is a valid number but lies beyond the largest float, about 3.4e38, and must be
        // stopped before the view is asked. The accepted "150" comes last, so the checks after the
        // loop see its value.
        bool closes;
    } cases[] = {{"", false}, {"0", false}, {"-5", false}, {"1e40", false}, {"abc", false}, {"5000", false}, {"150", true}};
    for (const Case& c : cases) {
        // ChangeValue sends no text event and passes by the key filter, so TryOK has to judge the
        // raw text alone.
        dlg.Edit()->ChangeValue(c.text);
        EXPECT_EQ(dlg.TryOK(), c.closes) << c.text;
        EXPECT_EQ(dlg.Warning()->IsShown(), !c.closes) << c.text;
    }
    EXPECT_EQ(asked, (std::vector<float> {5000.0f, 150.0f})) << "only numbers above 0 go to the view";
    EXPECT_EQ(dlg.GetPercent(), 150.0f);
    EXPECT_EQ(dlg.FindWindow(wxID_OK)->GetRect(), okBefore) << "the warning's place was kept";
    EXPECT_EQ(dlg.Warning()->GetForegroundColour(), wxColour(255, 0, 0));
}

TEST(ZoomDialog, TheWarningNamesWhyTheZoomWasRefused) {
    EnglishTexts();
    CZoomDlg dlg(nullptr);
    dlg.SetPercent(100.0f);
    dlg.m_accept = [](float percent) { return percent < 120; };  // the page view's limit
    const wxRect okBefore = dlg.FindWindow(wxID_OK)->GetRect();
    struct Case {
        const char* text;
        const char* warning;
    } cases[] = {
        {"150", "The page cannot be shown this large. Type a smaller zoom."},
        {"0", "Type a zoom above 0."},
        {"abc", "Type a zoom above 0."},
        {"5000", "The page cannot be shown this large. Type a smaller zoom."},
    };
    // One dialog serves all the cases and the order alternates between the two texts, so a label
    // left over from the previous refusal would be caught.
    for (const Case& c : cases) {
        dlg.Edit()->ChangeValue(c.text);
        EXPECT_FALSE(dlg.TryOK()) << c.text;
        EXPECT_TRUE(dlg.Warning()->IsShown()) << c.text;
        EXPECT_EQ(dlg.Warning()->GetLabel().utf8_string(), c.warning) << c.text;
        // The longer text fits the dialog as it was laid out.
        EXPECT_LE(dlg.Warning()->GetRect().GetRight(), dlg.GetClientSize().x) << c.text;
    }
    EXPECT_EQ(dlg.FindWindow(wxID_OK)->GetRect(), okBefore);
}

TEST(UpdateCountdown, CountsDownThenClosesOrEndsAtOK) {
    EnglishTexts();
    {
        CUpdateCountdownDlg dlg(nullptr, 10);
        std::string seen = dlg.CountText()->GetLabel().utf8_string();
        ModalPoller poller([&] {
            const std::string now = dlg.CountText()->GetLabel().utf8_string();
            // The log is parted by spaces and only its last entry is compared. With "10" alone
            // rfind gives npos, and npos + 1 wraps to 0, so the whole string is taken; a label of
            // "9" then makes it "10 9".
            if (seen.substr(seen.rfind(' ') + 1) != now) seen += " " + now;
        });
        // Running out gives the same result as pressing OK.
        EXPECT_EQ(dlg.ShowModal(), wxID_OK);
        // Steps of 10 ms polled every 20 ms: the first and last are always seen.
        EXPECT_EQ(seen.substr(0, 2), "10");
        EXPECT_EQ(dlg.CountText()->GetLabel(), "0");
    }
    {
        // With steps of 1000 ms the press comes at a poll about 20 ms in, well before the first
        // count, so the label still reads 10.
        CUpdateCountdownDlg dlg(nullptr, 1000);
        ModalPoller poller([&] {
            // A tick may come before the modal loop has begun or after it was ended; the press
            // counts only in between.
            if (dlg.IsModal()) PressButton(&dlg, wxID_OK);
        });
        EXPECT_EQ(dlg.ShowModal(), wxID_OK);
        EXPECT_EQ(dlg.CountText()->GetLabel(), "10") << "cut short at once";
    }
}

TEST(NoticePopup, StandsOnTheFramesCornerAndItsBoxClearsTheFlag) {
    EnglishTexts();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "frame", wxPoint(100, 80), wxSize(800, 600));
    frame->Show();
    // The popup stands where the display has put the frame.
    ASSERT_TRUE(wintest::PumpUntil([&] { return wintest::ShownOnDisplay(frame); }, std::chrono::seconds(10)));
    ASSERT_TRUE(wintest::Settle());
    auto* popup = new CNoticePopupDlg();
    ASSERT_TRUE(popup->CreatePopup(frame));
    EXPECT_FALSE(CNoticePopupDlg().CreatePopup(nullptr)) << "no popup without its frame";
    // The popup writes through this pointer when OK is pressed, so the variable has to outlive
    // those presses.
    int flag = 1;
    popup->SetShowFlag(&flag);
    const wxRect f = frame->GetScreenRect();
    const wxRect r = popup->GetRect();
    EXPECT_EQ(r.x, f.x);
    EXPECT_EQ(r.GetBottom(), f.GetBottom());
    EXPECT_EQ(r.width, 360);
    const wxRect box = popup->CheckBox()->GetRect(), ok = popup->OkButton()->GetRect();
    EXPECT_EQ(box.y, 156);
    // The box and the button are centred as a pair. With a box 100 wide and a button 80 wide, x is
    // (360 - 80 - 100 - 20) / 2 = 80.
    EXPECT_EQ(box.x, (360 - ok.width - box.width - 20) / 2);
    // GetRight is the last pixel inside the rectangle, hence the + 1 before the gap of 10: a box
    // from 80 to 179 puts the button at 190.
    EXPECT_EQ(ok.x, box.GetRight() + 1 + 10);
    EXPECT_EQ(ok.y, box.y - 3);
    EXPECT_EQ(r.height, ok.GetBottom() + 1 + 35);
    EXPECT_FALSE(popup->CheckBox()->IsChecked());

    popup->Show();
    // OK hides the popup without destroying it, which is why the same object can be shown again
    // below.
    popup->OnOK();
    EXPECT_EQ(flag, 1) << "OK without the box keeps it";
    EXPECT_FALSE(popup->IsShown());
    popup->Show();
    popup->CheckBox()->SetValue(true);
    // This time the press goes through the button event, which also checks that the event is wired
    // to the handler.
    PressButton(popup, wxID_OK);
    EXPECT_EQ(flag, 0);
    EXPECT_FALSE(popup->CheckBox()->IsChecked()) << "the box is cleared";
    frame->Destroy();
    // Destroy on a top-level window is deferred, so the pending deletion is given a chance to run
    // before the test ends.
    EXPECT_TRUE(wintest::Settle());
}

TEST(InfoTopics, TheRadiosSwitchTheText) {
    EnglishTexts();
    CInfoTopicDlg dlg(nullptr);
    const std::string first = res::LoadString(IDS_TOPIC_FIRST), second = res::LoadString(IDS_TOPIC_SECOND);
    // Empty or equal texts would let the comparisons below pass without any switch having
    // happened.
    ASSERT_FALSE(first.empty() || second.empty() || first == second);
    EXPECT_EQ(dlg.Text()->GetValue().utf8_string(), first);
    wxCommandEvent pick(wxEVT_RADIOBUTTON, IDC_TOPIC_SECOND);
    pick.SetEventObject(dlg.FindWindow(IDC_TOPIC_SECOND));
    dlg.GetEventHandler()->ProcessEvent(pick);
    EXPECT_EQ(dlg.Topic(), 1);
    EXPECT_EQ(dlg.Text()->GetValue().utf8_string(), second);
    // The direct call has to refresh the text just as the radio's event does.
    dlg.SelectTopic(0);
    EXPECT_EQ(dlg.Text()->GetValue().utf8_string(), first);
}

// The metadata search's list: its last column (the value) takes the rest of the list's width
// when the dialog opens and follows the dialog as it is made wider and narrower again.
TEST(MetadataSearchDialog, TheValueColumnTakesTheRestOfTheListsWidth) {
    EnglishTexts();
    auto noOpen = [](const std::string&) -> IViewerDocument* { return nullptr; };
    auto* dlg = new CMetaSearchDlg(nullptr, noOpen);
    dlg->Show();
    auto* list = dynamic_cast<wxListCtrl*>(dlg->FindWindow(IDC_SEARCH_LIST));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->GetColumnCount(), 4);
    wxListItem header;
    // GetColumn fills in only the fields named by the mask; without it the header text would not
    // be asked for.
    header.SetMask(wxLIST_MASK_TEXT);
    list->GetColumn(3, header);
    EXPECT_EQ(header.GetText(), wxString::FromUTF8(res::LoadString(61519))) << "the value column is the last";
    // The empty band right of the last column (negative: it runs past the list's edge).
    const auto gap = [&] {
        int used = 0;
        for (int i = 0; i < 4; ++i) used += list->GetColumnWidth(i);
        return list->GetClientSize().x - used;
    };
    const wxSize opened = dlg->GetSize();
    struct Step {
        const char* what;
        // Each width is added to the opening size, not to the previous step, so 0 after 300 means
        // shrinking back.
        int widen;
    } steps[] = {{"as it opens", 0}, {"300 px wider", 300}, {"back to its first width", 0}, {"150 px wider", 150}};
    int lastValue = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        dlg->SetSize(opened.x + s.widen, opened.y);
        // Layout after a resize may need further events, so both the new size and the closed gap
        // are awaited together.
        EXPECT_TRUE(wintest::PumpUntil([&] { return dlg->GetSize().x == opened.x + s.widen && gap() == 0; },
                                       std::chrono::seconds(5)));
        // Checked again after the wait so that a failure prints the actual widths.
        EXPECT_EQ(gap(), 0) << "value column " << list->GetColumnWidth(3) << " in a list " << list->GetClientSize().x;
        EXPECT_GT(list->GetColumnWidth(3), 100);
        if (s.widen == 300) {
            // The step before was at the opening width, so the dialog has gained 300 pixels;
            // asking for more than 200 leaves some slack.
            EXPECT_GT(list->GetColumnWidth(3), lastValue + 200) << "it grew with the dialog";
        }
        lastValue = list->GetColumnWidth(3);
    }
    dlg->Destroy();
    EXPECT_TRUE(wintest::Settle());
}
