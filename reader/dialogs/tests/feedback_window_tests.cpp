// The feedback form in a real window on a display of its own with a window manager, xdotool
// at the keyboard and a loopback service: the focus at opening and after each refused entry,
// the messages in their order, the send that fails and keeps the entries, the send that
// stalls while the form still paints, and the send that arrives (with the addresses only when
// the box is ticked).
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/msgdlg.h>  // ahead of the generic box, whose base it declares

#include <wx/generic/msgdlgg.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "reader/common/reader_log.h"
#include "reader/dialogs/feedback_dlg.h"
#include "reader/web/web_service_client.h"
#include "res/resource_library.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/testweb/recording_server.h"
#include "testing/wx_window_test_support.h"

using namespace wintest;
using testweb::Answer;
using testweb::RecordingServer;

namespace {

std::unique_ptr<ManagedDisplay> g_display;

class DisplayEnd : public ::testing::Environment {
    void TearDown() override { g_display.reset(); }
};
const auto* g_displayEnd = ::testing::AddGlobalTestEnvironment(new DisplayEnd);
const auto* g_wx = ::testing::AddGlobalTestEnvironment(new WxEnvironment("reader_feedback_window_tests", [] {
    g_display = std::make_unique<ManagedDisplay>("1280x900x24");
    if (g_display->Display().empty()) return;
    UseDisplayForPrograms(g_display->Display());
    unsetenv("LC_ALL");
    setenv("LANG", "ko_KR.UTF-8", 1);  // the country goes in English
}));

std::string LogText() { return kvrfixture::ReadFile(platform::log::LogPath("quorvane.log")); }

// The message boxes logged since `from`, one text each.
std::vector<std::string> BoxesSince(size_t from) {
    std::vector<std::string> boxes;
    const std::string log = LogText();
    for (size_t at = log.find("MessageBox: ", from); at != std::string::npos; at = log.find("MessageBox: ", at + 1))
        boxes.push_back(log.substr(at + 12, log.find_first_of("\r\n", at) - at - 12));
    return boxes;
}

class FeedbackWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_display && !g_display->Display().empty());
        res::SetActive(res::ResourceLibrary::Load("Resource2DENG"));
        ASSERT_TRUE(WriteLog("Start Reader", true));
        dlg = new CFeedbackDlg(nullptr, [this] {
            auto client = std::make_unique<CWebServiceClient>(service.Host(), service.Host(), false);
            client->SetTimeouts(net::Timeouts{2000, 30000}, 60000);
            client->SetNetworkSources(
                [](std::vector<machine::InterfaceEntry>& out) {
                    machine::InterfaceEntry eth, inet;
                    eth.index = 2, eth.up = true, eth.link = true, eth.mac = {0x52, 0x54, 0, 0x12, 0x34, 0x56};
                    inet.index = 2, inet.up = true, inet.ipv4 = "10.0.2.15";
                    out = {eth, inet};
                    return true;
                },
                [](std::string& out) {
                    out = "127.0.1.1";
                    return true;
                });
            return client;
        });
        dlg->SetTitle("feedback under test");
        dlg->Show();
        ASSERT_TRUE(FocusWindow("feedback under test", [&] {
            wxWindow* focus = wxWindow::FindFocus();
            return focus && wxGetTopLevelParent(focus) == dlg;
        }));
        ASSERT_TRUE(Settle());
    }
    void TearDown() override {
        if (dlg) dlg->Destroy();
        EXPECT_TRUE(Settle());
    }
    // OK by its mnemonic, as the user presses it from any field.
    void PressOK() { Xdo({"key", "--clearmodifiers", "alt+o"}); }
    // Typed after what the field holds (the toolkit selects a field's text when it takes the
    // focus).
    void Type(const std::string& text) {
        Xdo({"key", "End"});
        Xdo({"type", "--delay", "40", text});
        EXPECT_TRUE(Settle());
    }
    bool Focused(wxWindow* w) { return PumpUntil([&] { return wxWindow::FindFocus() == w; }, std::chrono::seconds(10)); }

    RecordingServer service{Answer::Http(200, "FALSE")};
    CFeedbackDlg* dlg = nullptr;
};

}  // namespace

TEST_F(FeedbackWindow, EntriesAreCheckedInOrderAndAFailedSendKeepsThem) {
    EXPECT_TRUE(Focused(dlg->NameEdit())) << "the name field has the focus at opening";
    // The survey the form will send shows once gathered: the screen of this display, the
    // country of the Korean locale in English, no addresses while the box is clear.
    ASSERT_TRUE(PumpUntil([&] { return dlg->SurveyView()->GetValue().Contains("Resolutions="); }, 30s));
    const std::string survey = dlg->SurveyView()->GetValue().utf8_string();
    EXPECT_NE(survey.find("Resolutions=1280x900\n"), std::string::npos) << survey;
    EXPECT_NE(survey.find("OsLanguage=South Korea\n"), std::string::npos) << survey;
    EXPECT_NE(survey.find("Mac=\nIp=\n"), std::string::npos) << survey;
    EXPECT_NE(survey.find("GraphicCard=llvmpipe"), std::string::npos) << survey;

    const size_t from = LogText().size();
    struct Step {
        const char* typed;  // into the field that has the focus
        int message;
        wxTextCtrl* focus;
    } steps[] = {
        {"   ", 61507, dlg->NameEdit()},  // blanks alone
        {"Kim", 61509, dlg->MailEdit()},
        {"kim@example", 61513, dlg->MailEdit()},  // no dot
        {".com", 61510, dlg->OpinionEdit()},
    };
    std::vector<std::string> expected;
    for (const Step& s : steps) {
        Type(s.typed);
        PressOK();
        expected.push_back(res::LoadString(s.message));
        ASSERT_TRUE(PumpUntil([&] { return BoxesSince(from).size() == expected.size(); }, 10s)) << s.typed;
        EXPECT_EQ(BoxesSince(from), expected);
        EXPECT_TRUE(Focused(s.focus)) << s.typed;
    }
    // A 51st character does not go in.
    dlg->NameEdit()->SetInsertionPointEnd();
    dlg->NameEdit()->SetFocus();
    Type(std::string(50, 'n'));
    EXPECT_EQ(dlg->NameEdit()->GetValue().length(), 50u);
    dlg->NameEdit()->ChangeValue("   Kim");
    dlg->OpinionEdit()->SetFocus();
    Type("x&Mail=other");

    // The service says FALSE: 61512 and every entry stays.
    PressOK();
    expected.push_back(res::LoadString(61512));
    ASSERT_TRUE(PumpUntil([&] { return BoxesSince(from).size() == expected.size(); }, 30s));
    EXPECT_EQ(BoxesSince(from), expected);
    EXPECT_TRUE(dlg->IsShown());
    EXPECT_EQ(dlg->NameEdit()->GetValue(), "   Kim");
    EXPECT_EQ(dlg->MailEdit()->GetValue(), "kim@example.com");
    EXPECT_EQ(dlg->OpinionEdit()->GetValue(), "x&Mail=other");
    ASSERT_EQ(service.RequestCount(), 1u) << "an answer of the service is not asked again";
    const std::string body = service.Requests()[0].body;
    EXPECT_NE(body.find("&Name=Kim&Mail=kim@example.com&Opinion=x%26Mail%3Dother&Mac=&Ip=&"), std::string::npos)
        << body;

    // Answers of nonsense and a stopped service fail the same way.
    service.SetHandler([](const testweb::RecordedRequest&) { return Answer::Raw("HTTP/9 what\r\n\r\n"); });
    PressOK();
    expected.push_back(res::LoadString(61512));
    ASSERT_TRUE(PumpUntil([&] { return BoxesSince(from).size() == expected.size(); }, 30s));
    EXPECT_EQ(BoxesSince(from), expected);
    EXPECT_TRUE(dlg->IsShown());
}

TEST_F(FeedbackWindow, AStalledSendLeavesTheFormPaintingAndCancelWorksAfterIt) {
    service.SetHandler([](const testweb::RecordedRequest&) { return Answer::Held(); });
    dlg->NameEdit()->ChangeValue("Lee");
    dlg->MailEdit()->ChangeValue("lee@example.org");
    dlg->OpinionEdit()->ChangeValue("slow");
    const size_t from = LogText().size();
    PressOK();
    ASSERT_TRUE(PumpUntil([&] { return service.RequestCount() == 1; }, 30s));
    EXPECT_TRUE(dlg->Sending());
    EXPECT_FALSE(dlg->NameEdit()->IsEnabled()) << "no input while the send is under way";
    EXPECT_FALSE(dlg->FindWindow(wxID_CANCEL)->IsEnabled());
    // A forced repaint shows: the window's thread is free.
    // In the margin below the buttons.
    const wxPoint corner(6, dlg->GetSize().y - 5);
    const gfx::Image before = Shot(dlg);
    ASSERT_FALSE(before.empty());
    dlg->SetBackgroundColour(wxColour(0xC0, 0x20, 0x30));
    dlg->Refresh();
    const gfx::Image after = ShotWhen(dlg, corner.x, corner.y, 0xC02030, 8);
    EXPECT_TRUE(Near(after, corner.x, corner.y, 0xC02030, 8));
    EXPECT_FALSE(Close(PixelAt(before, corner.x, corner.y), 0xC02030, 8));
    // Escape does nothing meanwhile.
    Xdo({"key", "Escape"});
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(dlg->IsShown());

    // The service goes: the send fails, the entries stay, and Cancel then closes the form.
    service.Stop();
    ASSERT_TRUE(PumpUntil([&] { return !dlg->Sending(); }, 60s));
    EXPECT_EQ(BoxesSince(from), std::vector<std::string>{res::LoadString(61512)});
    EXPECT_EQ(dlg->OpinionEdit()->GetValue(), "slow");
    EXPECT_TRUE(dlg->NameEdit()->IsEnabled());
    const wxRect cancel = dlg->FindWindow(wxID_CANCEL)->GetScreenRect();
    Xdo({"mousemove", wxPoint(cancel.x + cancel.width / 2, cancel.y + cancel.height / 2), "click", 1});
    EXPECT_TRUE(PumpUntil([&] { return !dlg->IsShown(); }, 10s));
}

TEST_F(FeedbackWindow, ATickedBoxSendsTheAddressesAndTheFormClosesOnTrue) {
    service.SetHandler([](const testweb::RecordedRequest&) { return Answer::Http(200, "<result>TRUE</result>"); });
    ASSERT_TRUE(PumpUntil([&] { return dlg->SurveyView()->GetValue().Contains("Resolutions="); }, 30s));
    Type("Park");
    dlg->MailEdit()->ChangeValue("park@example.net");
    dlg->OpinionEdit()->ChangeValue("all good");
    const wxRect box = dlg->ShareBox()->GetScreenRect();
    Xdo({"mousemove", wxPoint(box.x + 8, box.y + box.height / 2), "click", 1});
    ASSERT_TRUE(PumpUntil([&] { return dlg->ShareBox()->GetValue(); }, 10s));
    EXPECT_TRUE(PumpUntil([&] { return dlg->SurveyView()->GetValue().Contains("Mac=525400123456\nIp=10.0.2.15\n"); }, 5s))
        << dlg->SurveyView()->GetValue();
    const size_t from = LogText().size();
    PressOK();
    ASSERT_TRUE(PumpUntil([&] { return !dlg->IsShown(); }, 30s));
    EXPECT_EQ(BoxesSince(from), std::vector<std::string>{res::LoadString(61511)});
    ASSERT_EQ(service.RequestCount(), 1u);
    const std::string body = service.Requests()[0].body;
    EXPECT_NE(body.find("&Name=Park&Mail=park@example.net&Opinion=all good&Mac=525400123456&Ip=10.0.2.15&"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("&Resolutions=1280x900&"), std::string::npos);
}

// The box at the end of a send tells a success with the information icon and a failure with
// the warning one. The boxes show for this test alone, and are read and answered as they do.
TEST_F(FeedbackWindow, TheSendsBoxCarriesTheIconOfItsOutcome) {
    ASSERT_TRUE(
        PumpUntil([&] { return dlg->SurveyView()->GetValue().Contains("Resolutions="); }, 30s));
    unsetenv("QUORVANE_NO_MODAL");
    struct BoxReader : wxTimer {
        BoxReader() { Start(20); }
        void Notify() override {
            for (wxWindow* w : wxTopLevelWindows)
                if (auto* box = dynamic_cast<wxGenericMessageDialog*>(w); box && box->IsModal()) {
                    seen.emplace_back(box->GetMessage().utf8_string(),
                                      box->GetMessageDialogStyle() & wxICON_MASK);
                    box->EndModal(wxID_OK);
                }
        }
        std::vector<std::pair<std::string, long>> seen;
    } boxes;
    dlg->NameEdit()->ChangeValue("Kim");
    dlg->MailEdit()->ChangeValue("kim@example.com");
    dlg->OpinionEdit()->ChangeValue("fine");
    struct Case {
        const char* answer;
        int message;
        long icon;
    } cases[] = {{"FALSE", 61512, wxICON_EXCLAMATION},
                 {"<result>TRUE</result>", 61511, wxICON_INFORMATION}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const std::string answer = c.answer;
        service.SetHandler(
            [answer](const testweb::RecordedRequest&) { return Answer::Http(200, answer); });
        const size_t before = boxes.seen.size();
        PressOK();
        ASSERT_TRUE(PumpUntil([&] { return boxes.seen.size() > before; }, 30s));
        EXPECT_EQ(boxes.seen.back().first, res::LoadString(c.message));
        EXPECT_EQ(boxes.seen.back().second, c.icon);
    }
    EXPECT_TRUE(PumpUntil([&] { return !dlg->IsShown(); }, 10s))
        << "the form closes after a send that arrived";
    setenv("QUORVANE_NO_MODAL", "1", 1);
}
