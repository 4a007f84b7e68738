// The options dialog in its window: its lists from skin folders, the slider's live opacity and
// its return at Cancel, the gap's limit, Defaults and the return of every setting at exit, the
// previews and the help icons' tips.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <fstream>
#include <string>
#include <vector>

#include "reader/dialogs/options_dlg.h"
#include "reader/records/settings.h"
#include "res/resource_library.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/wx_window_test_support.h"

namespace {

// Gives each test its own skin folders, settings block and host, with one complete cover (Wood),
// one incomplete (Sky) and two backgrounds. The host's callbacks only record what the dialog asks
// for, so the tests can check the calls without a main window.
class OptionsDialog : public ::testing::Test {
protected:
    void SetUp() override {
        res::SetActive(res::ResourceLibrary::Load("Resource2DENG"));
        const std::string covers = dir.path() + "/Cover", backgrounds = dir.path() + "/Background";
        // Asserted, because an ofstream does not create folders: without them the skin files would
        // be missing with no message.
        ASSERT_EQ(mkdir(covers.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(backgrounds.c_str(), 0755), 0);
        for (const char* kind : {"1p_back", "1p_front", "2p_back", "2p_front"}) std::ofstream(covers + "/BookcoverWood" + kind + ".jpg") << "x";
        for (const char* kind : {"1p_back", "1p_front", "2p_back"}) std::ofstream(covers + "/BookcoverSky" + kind + ".jpg") << "x";
        for (const char* name : {"Reader_BGPaper.jpg", "Reader_BGStone.jpg"}) std::ofstream(backgrounds + "/" + name) << "x";
        // The host gets the addresses of the fixture's own members, so what the dialog writes can
        // be read here directly. The dialogs are locals of the test bodies and go before these
        // members do.
        host.block = &block;
        host.settings = &settings;
        host.coverFolder = covers;
        host.backgroundFolder = backgrounds;
        // Each opacity handed out is appended, so a test can check the number and order of the
        // calls as well as the last value.
        host.setBarsAlpha = [this](int alpha) { applied.push_back(alpha); };
        host.showNoticePopup = [this] { ++noticeShown; };
        host.repaintMainWindow = [this] { ++mainRepaints; };
        host.repaintActiveView = [this] { ++viewRepaints; };
        // This is a global that outlives a single test, so it is cleared both before and after
        // each one.
        g_bDeleteSettingsOnSave = 0;
    }
    void TearDown() override { g_bDeleteSettingsOnSave = 0; }

    // Must stay declared before settings, whose initializer calls dir.path(): members are built in
    // the order of their declaration. They are destroyed in reverse, so settings goes before dir.
    kvrfixture::TempDir dir;
    tagViewModeSetting block;
    CSettingsHolder settings {1280, 900, dir.path() + "/vs.ini"};
    OptionsHost host;
    std::vector<int> applied;
    int noticeShown = 0, mainRepaints = 0, viewRepaints = 0;
};

using Texts = std::vector<std::string>;

}  // namespace

TEST_F(OptionsDialog, ListsOfCompleteSkinsWithTheCurrentOnesChosen) {
    // The name is matched to the row WOOD whatever its case.
    settings.SetCoverFile("wood");  // stored in another case
    settings.SetBackgroundFile("None");
    COptionsDlg dlg(nullptr, host);
    EXPECT_EQ(dlg.ListTexts(dlg.CoverList()), (Texts {"Basic", "WOOD"})) << "Sky lacks its 2p_front";
    EXPECT_EQ(dlg.ListTexts(dlg.BackgroundList()), (Texts {"None", "Basic", "PAPER", "STONE"}));
    // The cover list has no None row, so WOOD is row 1 there, while None is row 0 of the
    // backgrounds.
    EXPECT_EQ(dlg.SelectedRow(dlg.CoverList()), 1);
    EXPECT_EQ(dlg.SelectedRow(dlg.BackgroundList()), 0);
    EXPECT_EQ(dlg.BackgroundPreviewWindow()->Content().fill, kNoBackgroundGrey) << "no background: grey";
    // Choosing a row changes the preview at once, without OK; row 1 is Basic.
    dlg.ChooseBackground(1);
    EXPECT_TRUE(dlg.BackgroundPreviewWindow()->Content().picture) << "the built-in background";
    EXPECT_FALSE(dlg.BackgroundPreviewWindow()->Content().fill);

    // Without folders only the fixed rows; a skin that is gone leaves the default chosen.
    host.coverFolder = dir.path() + "/none";
    host.backgroundFolder = dir.path() + "/none";
    // MARBLE matches no row, and the cover still set to "wood" has lost its folder. Both fall back
    // to Basic, which is row 1 among the backgrounds, after None, but row 0 among the covers.
    settings.SetBackgroundFile("MARBLE");
    COptionsDlg bare(nullptr, host);
    EXPECT_EQ(bare.ListTexts(bare.CoverList()), (Texts {"Basic"}));
    EXPECT_EQ(bare.ListTexts(bare.BackgroundList()), (Texts {"None", "Basic"}));
    EXPECT_EQ(bare.SelectedRow(bare.CoverList()), 0);
    EXPECT_EQ(bare.SelectedRow(bare.BackgroundList()), 1);
}

TEST_F(OptionsDialog, SliderIsLiveAndCancelPutsTheOpeningOpacityBack) {
    // Set before the dialog is built, because the slider's position and the value Cancel returns
    // to are those found at opening.
    block.nOption[8] = 150;
    COptionsDlg dlg(nullptr, host);
    EXPECT_EQ(dlg.Slider()->GetMin(), 75);
    EXPECT_EQ(dlg.Slider()->GetMax(), 255);
    EXPECT_EQ(dlg.Slider()->GetValue(), 150);
    EXPECT_TRUE(dlg.Slider()->IsEnabled());
    // Calls the handler directly with the new value. Each call writes the field and passes the
    // opacity on to the host.
    dlg.OnSlider(200);
    dlg.OnSlider(90);
    EXPECT_EQ(block.nOption[8], 90) << "the field follows the slider at once";
    dlg.OnCancel();
    EXPECT_EQ(block.nOption[8], 150);
    // One entry for each of the two moves and one for Cancel; opening the dialog applies nothing.
    EXPECT_EQ(applied, (std::vector<int> {200, 90, 150}));
}

TEST_F(OptionsDialog, GapAboveTheLimitWarnsAndKeepsTheDialog) {
    COptionsDlg dlg(nullptr, host);
    EXPECT_EQ(dlg.GapEdit()->GetValue(), "10");
    EXPECT_FALSE(dlg.GapWarning()->IsShown());
    // ChangeValue sends no text event, so the warning below comes from TryOK alone.
    dlg.GapEdit()->ChangeValue("1001");
    EXPECT_FALSE(dlg.TryOK());
    EXPECT_TRUE(dlg.GapWarning()->IsShown());
    EXPECT_EQ(dlg.GapWarning()->GetForegroundColour(), wxColour(255, 0, 0));
    // The gap is checked before any field is stored, so a refused OK leaves the block as it was.
    EXPECT_EQ(block.nOption[4], 10) << "nothing written";
    dlg.GapEdit()->ChangeValue("1000");
    // The boxes are only ticked here; TryOK carries their state into the block, the text frames to
    // field 7 and the notice to field 13.
    dlg.Box(IDC_OPT_TEXT_FRAMES)->SetValue(true);
    dlg.Box(IDC_OPT_NOTICE)->SetValue(true);
    EXPECT_TRUE(dlg.TryOK());
    EXPECT_EQ(block.nOption[4], 1000);
    EXPECT_EQ(block.nOption[7], 1);
    EXPECT_EQ(block.nOption[13], 1);
    EXPECT_EQ(g_bDeleteSettingsOnSave, 0);
    EXPECT_EQ(mainRepaints + viewRepaints, 0) << "no skin chosen";
}

TEST_F(OptionsDialog, TheGapWarningGoesOnceTheNumberIsMended) {
    COptionsDlg dlg(nullptr, host);
    dlg.GapEdit()->ChangeValue("1001");
    EXPECT_FALSE(dlg.TryOK());
    ASSERT_TRUE(dlg.GapWarning()->IsShown());
    // Typing: a number still refused keeps the warning, a good one takes it away.
    for (const char* typed : {"10011", "", "abc"}) {
        // Unlike ChangeValue, SetValue sends a text event, as typing does, and this event is what
        // makes the dialog check the number again.
        dlg.GapEdit()->SetValue(typed);
        EXPECT_TRUE(dlg.GapWarning()->IsShown()) << typed;
    }
    // The warning goes without another TryOK; hiding it does not store the number.
    dlg.GapEdit()->SetValue("100");
    EXPECT_FALSE(dlg.GapWarning()->IsShown());
    EXPECT_EQ(block.nOption[4], 10) << "nothing written before OK";
}

TEST_F(OptionsDialog, DefaultsReturnEverySettingUnlessASkinIsChosen) {
    setenv("QUORVANE_NO_MODAL", "1", 1);  // Defaults' box answers itself
    // Three fields are moved off their defaults, so that Defaults has something to undo in the
    // slider and in both boxes checked below.
    block.nOption[1] = 0;
    block.nOption[8] = 120;
    block.nOption[13] = 1;
    {
        // Each block opens a new dialog, so a press of Defaults or a chosen skin does not carry
        // over to the next. The block, the settings, the exit flag and the counters do carry over.
        COptionsDlg dlg(nullptr, host);
        dlg.OnDefaults();
        EXPECT_EQ(dlg.Slider()->GetValue(), 191);
        EXPECT_TRUE(dlg.Box(IDC_OPT_ANIMATION)->IsChecked());
        EXPECT_FALSE(dlg.Box(IDC_OPT_NOTICE)->IsChecked());
        EXPECT_EQ(applied.back(), 191) << "the default opacity applied at once";
        ASSERT_TRUE(dlg.TryOK());
        // Compares the whole block with a fresh one, so fields that have no control in the dialog
        // are covered too.
        EXPECT_EQ(block, tagViewModeSetting());
        EXPECT_EQ(g_bDeleteSettingsOnSave, 1) << "defaults unchanged: the settings go at exit";
    }
    {
        COptionsDlg dlg(nullptr, host);
        dlg.OnDefaults();
        // Row 2 is PAPER, after None and Basic. The flag is still 1 from the block above, so the 0
        // below shows that it is taken back, not merely left unset.
        dlg.ChooseBackground(2);
        ASSERT_TRUE(dlg.TryOK());
        EXPECT_EQ(g_bDeleteSettingsOnSave, 0) << "the chosen background must survive the exit";
        EXPECT_EQ(settings.GetBackgroundFile(), "PAPER");
        // A new background repaints the main window; a new cover, further down, repaints the
        // active view.
        EXPECT_EQ(mainRepaints, 1);
    }
    {
        COptionsDlg dlg(nullptr, host);
        dlg.OnDefaults();
        dlg.ChooseCover(1);
        ASSERT_TRUE(dlg.TryOK());
        EXPECT_EQ(g_bDeleteSettingsOnSave, 0);
        EXPECT_EQ(settings.GetCoverFile(), "WOOD");
        EXPECT_EQ(viewRepaints, 1);
    }
    {
        COptionsDlg dlg(nullptr, host);
        dlg.OnDefaults();
        // 12 is a valid gap, so OK succeeds, but it differs from the default of 10 and that alone
        // keeps the settings from being deleted.
        dlg.GapEdit()->ChangeValue("12");
        ASSERT_TRUE(dlg.TryOK());
        EXPECT_EQ(g_bDeleteSettingsOnSave, 0) << "a field changed after Defaults";
        dlg.OnShowNoticePopup();
        EXPECT_EQ(noticeShown, 1);
    }
    unsetenv("QUORVANE_NO_MODAL");
}

TEST_F(OptionsDialog, HelpIconsShowTheirTipsWhileThePointerRestsOnThem) {
    COptionsDlg dlg(nullptr, host);
    dlg.Show();
    // The simulator moves the real pointer in screen coordinates, so the window must be on the
    // display and settled before positions are taken from it.
    ASSERT_TRUE(wintest::PumpUntil([&] { return wintest::ShownOnDisplay(&dlg); }, std::chrono::seconds(10)));
    ASSERT_TRUE(wintest::Settle());
    wxUIActionSimulator sim;
    // Pairs each icon with the number of the string its tip must show.
    const struct {
        int id;
        int text;
    } icons[] = {{IDC_OPT_HELP_FIRST, 61701}, {IDC_OPT_HELP_SECOND, 61700}};
    for (const auto& icon : icons) {
        wxWindow* w = dlg.FindWindow(icon.id);
        ASSERT_TRUE(w);
        // The pointer leaves first, so that it then enters the icon afresh, and no tip stays.
        sim.MouseMove(wxPoint(1, 1));
        ASSERT_TRUE(wintest::Settle());
        // An empty tip is awaited first, so that the text found afterwards comes from entering
        // this icon and not from the one before.
        EXPECT_TRUE(wintest::PumpUntil([&] { return dlg.HelpTipText().empty(); }, std::chrono::milliseconds(3000)))
            << "\"" << dlg.HelpTipText() << "\"";
        // Eight pixels in from the icon's upper left corner. The tip follows from events, so it is
        // polled for up to three seconds instead of being read at once.
        sim.MouseMove(w->GetScreenPosition() + wxPoint(8, 8));
        EXPECT_TRUE(wintest::PumpUntil([&] { return dlg.HelpTipText() == res::LoadString(icon.text); },
                                       std::chrono::milliseconds(3000)))
            << icon.id << ": \"" << dlg.HelpTipText() << "\"";
    }
    // Near the dialog's lower left corner, away from the icons: leaving an icon must clear the tip
    // even while the pointer stays inside the dialog.
    sim.MouseMove(dlg.GetScreenPosition() + wxPoint(5, dlg.GetSize().y - 5));
    EXPECT_TRUE(wintest::PumpUntil([&] { return dlg.HelpTipText().empty(); }, std::chrono::milliseconds(3000)));
    dlg.Hide();
}
