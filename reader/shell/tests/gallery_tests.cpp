// The shell's buttons and small controls in real windows: a gallery window shows both
// buttons in every state, and each is checked in a screenshot of the display by pixel
// probes against the pictures' known colours.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/dcmemory.h>
#include <wx/init.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <cstdlib>
#include <string>
#include <filesystem>

#include "gfx/codec.h"
#include "reader/records/control_rules.h"
#include "reader/ui/flat_button.h"
#include "reader/shell/app/wx/info_dialogs.h"
#include "reader/ui/message_box.h"
#include "reader/records/messages.h"
#include "reader/shell/frame/wx/note_wnd.h"
#include "reader/ui/reader_message.h"
#include "reader/ui/shell_controls.h"
#include "res/resource_library.h"
#include "testing/wx_window_test_support.h"

namespace {

using namespace wintest;

// Drives custom wx controls inside real windows and judges them by what they paint and which
// events they send. A test puts controls on the fixture's fresh frame, lets pending events and
// paints finish with Settle, then takes a Shot and compares single pixels with Near. Pointer input
// comes from wxUIActionSimulator, and button commands bubble up to the frame, which collects their
// ids in `commands`. The dialog tests first call UseBuiltLibrary, because the active resource
// library is state shared by the whole process. Where input arrives asynchronously, PumpUntil must
// see the new state before the picture is taken.
constexpr uint32_t kGreen = 0x28A028, kRed = 0xC82828, kBlue = 0x2828C8, kYellow = 0xDCC828;
// Colours are 0xRRGGBB without alpha, so code that writes pixels has to OR in 0xFF000000.
constexpr uint32_t kNormalBack = 0xF0F0F0, kOverBack = 0xE6E6FA, kParent = 0x646464, kOrange = 0xF08C1E;

// A 16 x 16 picture: a 2-pixel ring of the key colour around a solid square.
gfx::Image TestPicture(uint32_t colour, uint32_t key = kCaptionKey) {
    gfx::Image image = gfx::Image::create(16, 16).value();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Columns and rows 0, 1, 14 and 15 form the ring, which leaves a 12 x 12 square at
            // 2..13.
            const bool ring = x < 2 || y < 2 || x >= 14 || y >= 14;
            image.set_pixel(x, y, 0xFF000000u | (ring ? key : colour));
        }
    return image;
}

// The same with real transparency around the square, as PNG pictures carry it.
std::shared_ptr<gfx::Image> AlphaPicture(uint32_t colour) {
    // The loops below never write the outer two pixels, so the transparent ring depends on
    // create() returning cleared Argb32 pixels.
    auto image = std::make_shared<gfx::Image>(gfx::Image::create(16, 16, gfx::PixelFormat::Argb32).value());
    for (int y = 2; y < 14; ++y)
        for (int x = 2; x < 14; ++x) image->set_pixel(x, y, 0xFF000000u | colour);
    return image;
}

// Mean width in pixels of the steps from ink to ground along the rows of a shot: each run of
// pixels that are neither, between an ink pixel and a ground pixel, is one step (0 where the
// two meet). Rows 2 pixels inside the border only. Negative when there is no step at all.
double MeanEdgeWidth(const gfx::Image& shot, int border) {
    // Green alone separates the two, since the note's ground 0xFEEA83 has green 0xEA (234) and its
    // ink has 0. Values from 40 to 200 count as smoothing between them.
    auto level = [](uint32_t p) { return static_cast<int>((p >> 8) & 0xFF); };  // green: 0 ink, 234 ground
    long steps = 0, width = 0;
    for (int y = border; y < shot.height() - border; ++y) {
        // Reset for every row, so the end of one row and the start of the next never make a step.
        int lastSolid = -1, lastKind = 0;  // kind: 1 ink, 2 ground
        for (int x = border; x < shot.width() - border; ++x) {
            const int g = level(gfx::rgb_of(shot.pixel(x, y)));
            const int kind = g < 40 ? 1 : g > 200 ? 2 : 0;
            if (!kind) continue;
            // Grey between two pixels of the same kind is no step, for example a faint stroke that
            // never gets dark enough to be ink.
            if (lastKind && kind != lastKind) {
                ++steps;
                // With ink at x = 10, greys at 11 and 12 and ground at 13, this adds 13 - 10 - 1 =
                // 2.
                width += x - lastSolid - 1;
            }
            lastSolid = x;
            lastKind = kind;
        }
    }
    return steps ? static_cast<double>(width) / static_cast<double>(steps) : -1.0;
}

class Gallery : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so all the tests share one wx start.
    static void SetUpTestSuite() {
        ASSERT_TRUE(StartWx("gallery"));
    }

    // Every test gets its own frame. Waiting until it is on the display matters because the tests
    // read screen pixels and move the real pointer to screen positions.
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "Gallery", wxPoint(20, 20), wxSize(520, 200),
                            wxBORDER_NONE);
        frame->SetBackgroundColour(wxColour(kParent >> 16, (kParent >> 8) & 0xFF, kParent & 0xFF));
        // Command events propagate from a control to its parent, so one handler here hears all
        // buttons placed on the frame.
        frame->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { commands.push_back(e.GetId()); });
        frame->Show();
        ASSERT_TRUE(PumpUntil([this] { return ShownOnDisplay(frame); }, 20s));
        ASSERT_TRUE(Settle());
    }
    // A top-level window is deleted later, from the event loop, so Settle lets the deletion happen
    // before the next test. The controls go with the frame, which is why the tests do not free
    // them.
    void TearDown() override {
        frame->Destroy();
        EXPECT_TRUE(Settle());
    }

    // Makes a 24 x 24 button in the row at y = 10. Only colour set 0 gets kOverBack, so a probe
    // that finds that colour shows that the pointer-over ground was painted.
    CFlatButton* Flat(int id, int x, bool checkBox = false) {
        auto* b = new CFlatButton(frame, id, wxPoint(x, 10), wxSize(24, 24), checkBox);
        b->SetColours(0, kOverBack, 0);
        b->SetColours(1, kNormalBack, 0);
        b->SetColours(2, kNormalBack, 0);
        return b;
    }

    // Owned by wx and released through Destroy in TearDown, never with delete.
    wxFrame* frame = nullptr;
    // Ids in order of arrival. It starts empty because the framework builds a new fixture object
    // for each test.
    std::vector<int> commands;
    // The buttons are handed the addresses of these pictures. As members they outlive TearDown,
    // and so the buttons too.
    gfx::Image red = TestPicture(kRed), green = TestPicture(kGreen), blue = TestPicture(kBlue),
               yellow = TestPicture(kYellow);
};

// Sets up all the still states first and checks them from one settled frame, then moves the
// pointer for hover and press. That order keeps the pointer off the still buttons while they are
// photographed.
TEST_F(Gallery, FlatButtonInEveryState) {
    CFlatButton* normal = Flat(101, 10);
    CFlatButton* hover = Flat(102, 40);
    CFlatButton* pressed = Flat(103, 70);
    CFlatButton* checked = Flat(104, 100, true);
    CFlatButton* disabled = Flat(105, 130);
    CFlatButton* disabledBack = Flat(106, 160);
    CFlatButton* grey = Flat(107, 190);
    CFlatButton* darker = Flat(108, 220);
    // The order is the over picture, the normal one, then the pressed one. Three different colours
    // let one probe tell which was chosen.
    for (CFlatButton* b : {normal, hover, pressed, checked, disabled, disabledBack})
        ASSERT_EQ(b->SetImageHandles(&red, kCaptionKey, &green, 0, kCaptionKey, &blue, kCaptionKey), 0);
    // Without a second picture, the flag has the normal picture derived from the first: a grey
    // copy here, a darker one on the next line.
    ASSERT_EQ(grey->SetImageHandles(&red, kCaptionKey, nullptr, kGreyOfFirst, 0, nullptr, 0), 0);
    ASSERT_EQ(darker->SetImageHandles(&red, kCaptionKey, nullptr, kDarkerOfFirst, 0, nullptr, 0), 0);
    hover->SetBorderOnHover(true);
    checked->SetChecked(true);
    disabled->Enable(false);
    disabledBack->SetBackImage(&yellow, kCaptionKey);
    disabledBack->Enable(false);
    ASSERT_TRUE(Settle());

    // Image centred in 24 x 24: its square spans 6..17.
    gfx::Image shot = Shot(normal);
    EXPECT_TRUE(Near(shot, 8, 8, kGreen));
    EXPECT_TRUE(Near(shot, 6, 6, kGreen));
    // (4, 4) is the picture's own corner, inside the key ring, while (1, 1) lies outside the
    // picture altogether.
    EXPECT_TRUE(Near(shot, 4, 4, kNormalBack)) << "key pixels show the button's ground";
    EXPECT_TRUE(Near(shot, 1, 1, kNormalBack));
    shot = Shot(checked);
    EXPECT_TRUE(Near(shot, 8, 8, kBlue)) << "checked shows the pressed picture";
    EXPECT_TRUE(Near(shot, 6, 6, kBlue)) << "no press shift in check-box mode";
    shot = Shot(disabled);
    EXPECT_TRUE(Near(shot, 8, 8, ButtonColours().shadow)) << "embossed";
    // The square ends at 17, so (18, 18) can only be covered by the highlight copy, which is drawn
    // one pixel down and right of the shadow.
    EXPECT_TRUE(Near(shot, 18, 18, ButtonColours().highlight)) << "embossed highlight";
    shot = Shot(disabledBack);
    // The back picture shows in its own colours even though the button is disabled, not embossed
    // like the one before.
    EXPECT_TRUE(Near(shot, 8, 8, kYellow));
    // For 0xC82828 this is 59.8 + 23.48 + 4.56 = 87.84, cut to 87. The probe allows a difference
    // of 1 for other rounding.
    const uint32_t l = static_cast<uint32_t>(0.299 * 0xC8 + 0.587 * 0x28 + 0.114 * 0x28);
    shot = Shot(grey);
    EXPECT_TRUE(Near(shot, 8, 8, l << 16 | l << 8 | l, 1));
    shot = Shot(darker);
    // Three quarters of each channel of the red picture: 200 becomes 150 (0x96) and 40 becomes 30
    // (0x1E).
    EXPECT_TRUE(Near(shot, 8, 8, 0x961E1E, 1));

    wxUIActionSimulator sim;
    sim.MouseMove(hover->GetScreenPosition() + wxPoint(12, 12));
    // The simulated move comes back as an event some time later, so the button's own state is
    // awaited before the shot.
    ASSERT_TRUE(PumpUntil([&] { return hover->IsOver(); }, 20s));
    ASSERT_TRUE(Settle());
    shot = Shot(hover);
    EXPECT_TRUE(Near(shot, 8, 8, kRed)) << "over picture";
    EXPECT_TRUE(Near(shot, 2, 2, kOverBack));
    EXPECT_TRUE(Near(shot, 0, 0, ButtonColours().highlight)) << "raised border on hover";
    EXPECT_TRUE(Near(shot, 23, 23, ButtonColours().shadow));

    sim.MouseMove(pressed->GetScreenPosition() + wxPoint(12, 12));
    ASSERT_TRUE(PumpUntil([&] { return pressed->IsOver(); }, 20s));
    sim.MouseDown();
    ASSERT_TRUE(PumpUntil([&] { return pressed->IsHeld(); }, 20s));
    ASSERT_TRUE(Settle());
    shot = Shot(pressed);
    EXPECT_TRUE(Near(shot, 8, 8, kBlue));
    // The shift moves the square from 6..17 to 7..18, so (6, 6) falls back to ground and (18, 18)
    // becomes picture.
    EXPECT_TRUE(Near(shot, 6, 6, kOverBack)) << "content shifted by (1, 1) while held";
    EXPECT_TRUE(Near(shot, 18, 18, kBlue));
    // Released elsewhere: the command goes out all the same.
    sim.MouseMove(frame->GetScreenPosition() + wxPoint(400, 150));
    ASSERT_TRUE(PumpUntil([&] { return !pressed->IsOver(); }, 20s));
    sim.MouseUp();
    ASSERT_TRUE(PumpUntil([&] { return !commands.empty(); }, 20s));
    // The exact comparison comes after another settle, so that a stray second command would have
    // arrived and be caught.
    EXPECT_TRUE(Settle());
    EXPECT_EQ(commands, std::vector<int> {103});
    EXPECT_FALSE(pressed->IsHeld());
}

TEST_F(Gallery, FlatButtonDoubleClickGivesTwoCommands) {
    CFlatButton* b = Flat(32892, 10);  // a command id past the wx id range
    ASSERT_EQ(b->SetImageHandles(&red, kCaptionKey, &green, 0, kCaptionKey, &blue, kCaptionKey), 0);
    ASSERT_TRUE(Settle());
    wxUIActionSimulator sim;
    sim.MouseMove(b->GetScreenPosition() + wxPoint(12, 12));
    ASSERT_TRUE(PumpUntil([&] { return b->IsOver(); }, 20s));
    // The second press of a double click reaches a window as a double-click event, not as another
    // button-down. A control that handled only button-down would send one command here.
    sim.MouseDblClick();
    ASSERT_TRUE(PumpUntil([&] { return commands.size() >= 2; }, 20s));
    EXPECT_TRUE(Settle());
    EXPECT_EQ(commands, (std::vector<int> {32892, 32892}));
}

// Follows one button through over, held, checked and reset, with two more standing still as the
// normal and disabled cases. The pictures are transparent at the rim, so pixel (0, 0) tells which
// background was used and (8, 8) which picture.
TEST_F(Gallery, BmpButtonStatesOverItsParentsBackground) {
    auto make = [this](int id, int x) {
        auto* b = new CBmpButton(frame, id, wxPoint(x, 50));
        // The order is normal, pressed, over, disabled, as the probes below confirm.
        b->SetImageHandles({AlphaPicture(kGreen), AlphaPicture(kBlue), AlphaPicture(kRed), AlphaPicture(0x808080)});
        // Stands in for the parent's drawing: it must return a picture of the size of the area
        // asked for.
        b->SetBackgroundSource([](const wxRect& area) {
            gfx::Image under = gfx::Image::create(area.width, area.height).value();
            under.fill(0xFF000000u | kOrange);
            return under;
        });
        return b;
    };
    CBmpButton* normal = make(201, 10);
    CBmpButton* disabled = make(202, 40);
    CBmpButton* toggled = make(203, 70);
    disabled->Enable(false);
    ASSERT_TRUE(Settle());
    // No size was given at creation, so the button has taken that of its pictures.
    EXPECT_EQ(normal->GetSize(), wxSize(16, 16));
    gfx::Image shot = Shot(normal);
    EXPECT_TRUE(Near(shot, 8, 8, kGreen));
    EXPECT_TRUE(Near(shot, 0, 0, kOrange)) << "the parent's rendering under transparent pixels";
    shot = Shot(disabled);
    EXPECT_TRUE(Near(shot, 8, 8, 0x808080));

    wxUIActionSimulator sim;
    sim.MouseMove(toggled->GetScreenPosition() + wxPoint(8, 8));
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(Near(Shot(toggled), 8, 8, kRed)) << "over";
    sim.MouseDown();
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(Near(Shot(toggled), 8, 8, kBlue)) << "held";
    sim.MouseUp();
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(toggled->GetCheck());
    // Moving away rules out the over picture, so blue afterwards can come only from the check.
    sim.MouseMove(frame->GetScreenPosition() + wxPoint(400, 150));
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(Near(Shot(toggled), 8, 8, kBlue)) << "checked stays pressed";
    // The saved background stays until released, and is kept while checked.
    toggled->SetBackgroundSource([](const wxRect& area) {
        gfx::Image under = gfx::Image::create(area.width, area.height).value();
        under.fill(0xFF0000FF);
        return under;
    });
    // The button is still checked, so this call has no effect and the orange background survives
    // the repaint.
    toggled->ReleaseBackground();
    toggled->Refresh();
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(Near(Shot(toggled), 0, 0, kOrange));
    // The check has to be cleared before the release. Only then is the new source asked, which
    // turns the rim blue.
    toggled->ResetCheck();
    toggled->ReleaseBackground();
    toggled->Refresh();
    ASSERT_TRUE(Settle());
    shot = Shot(toggled);
    EXPECT_TRUE(Near(shot, 0, 0, 0x0000FF));
    EXPECT_TRUE(Near(shot, 8, 8, kGreen));
    // One click gave one command; neither the reset nor the repaints added another.
    EXPECT_EQ(commands, std::vector<int> {203});
}

TEST_F(Gallery, MissingPictureLeavesTheButtonBare) {
    CFlatButton* b = Flat(301, 10);
    // An id with no picture behind it still returns 0, the same result as success, so the empty
    // slot is what tells the two apart.
    EXPECT_EQ(b->SetImages(999999, kCaptionKey, 0, 0, 0, 0), 0);
    EXPECT_FALSE(b->Core().HasImage(kSlotOver));
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(Near(Shot(b), 12, 12, kNormalBack));
}

// Goes through refusal, posting and display in turn on a single edit, so each part starts from the
// text the last one left.
TEST_F(Gallery, PageEditRefusesBadNumbersPostsGoodOnesAndShowsPagesQuietly) {
    auto* edit = new CPageEdit(frame, 401, wxPoint(10, 100), wxSize(100, 28));
    std::vector<std::pair<long, long>> posted;
    frame->Bind(EVT_READER_MESSAGE, [&](CReaderMessageEvent& e) {
        if (e.Message() == WM_GOTO_PAGE) posted.push_back({e.WParam(), e.LParam()});
    });
    int warnings = 0;
    // Replaces the edit's warning with a counter, so a refusal can be counted without a box on the
    // screen.
    edit->m_warn = [&](const std::string&, const std::string&) { ++warnings; };
    // A letter after digits, a sign, and a number made only of digits but too large for 32 bits.
    for (const char* bad : {"12a", "-4", "99999999999"}) {
        edit->ChangeValue(bad);
        EXPECT_FALSE(edit->Submit()) << bad;
    }
    EXPECT_EQ(warnings, 3);
    edit->SetOwnerKind(0);
    edit->ChangeValue("12");
    EXPECT_TRUE(edit->Submit());
    ASSERT_TRUE(Settle());
    // A count of exactly one also shows that the three refused inputs posted nothing.
    ASSERT_EQ(posted.size(), 1u);
    // The page is sent as typed, 12, not turned into a zero-based index.
    EXPECT_EQ(posted[0], (std::pair<long, long> {0, 12}));
    int textEvents = 0;
    edit->Bind(wxEVT_TEXT, [&](wxCommandEvent&) { ++textEvents; });
    // ShowPage takes a zero-based page: 0 of 10 reads "1/10", and 4 reads "5/10" further down.
    edit->ShowPage(0, 10, 0, false);
    EXPECT_EQ(edit->GetValue(), "1/10");
    edit->ChangeValue("7");  // typed and left without Enter
    // The same page as in the call before, so skipping the update because the page has not changed
    // would leave the 7 standing.
    edit->ShowPage(0, 10, 0, false);
    EXPECT_EQ(edit->GetValue(), "1/10") << "what was typed and left is put back";
    // Puts the caret at the end so that finding it at 0 afterwards proves ShowPage moved it.
    edit->SetInsertionPointEnd();
    edit->ShowPage(4, 10, 0, false);
    EXPECT_EQ(edit->GetValue(), "5/10");
    EXPECT_EQ(edit->GetInsertionPoint(), 0);
    EXPECT_EQ(textEvents, 0) << "showing a page sends no text event";
    edit->ShowPage(0, 10, 0, false);
    edit->SetOwnerKind(1);
    edit->ShowPage(4, 10, 0, false);
    EXPECT_EQ(edit->GetValue(), "1/10") << "a label edit is never rewritten";
}

TEST_F(Gallery, ProgressBarPaintsItsFractionAndNothingForAnEmptyRange) {
    auto* bar = new CTextProgressCtrl(frame, 501, wxPoint(10, 140), wxSize(200, 20));
    bar->SetBkColor(0xFFFFFF);
    // Text would be drawn across the bar and could cover the probed pixels.
    bar->SetShowText(false);
    bar->SetPos(50);
    ASSERT_TRUE(Settle());
    gfx::Image shot = Shot(bar);
    // Position 50 in the default range of 100 fills half of the 200 pixels, so the edge falls at x
    // = 100: 99 is bar and 101 is ground.
    EXPECT_TRUE(Near(shot, 50, 10, 0x32536C));
    EXPECT_TRUE(Near(shot, 99, 10, 0x32536C));
    EXPECT_TRUE(Near(shot, 101, 10, 0xFFFFFF));
    // Upper and lower limits are equal, so there is no span to divide by and the control has to
    // treat this case apart.
    bar->SetRange(0, 0);
    bar->SetPos(10);
    ASSERT_TRUE(Settle());
    shot = Shot(bar);
    EXPECT_TRUE(Near(shot, 50, 10, 0xFFFFFF)) << "range 0..0 paints no bar";
    bar->SetRange(0, 100);
    bar->SetPos(20);
    bar->SetStep(10);
    // StepIt returns the position before the step, 20, and leaves the bar at 30.
    EXPECT_EQ(bar->StepIt(), 20);
    EXPECT_EQ(bar->GetPos(), 30);
}

TEST_F(Gallery, DigitComboKeysAndNoteSize) {
    for (int k : {int {'0'}, int {'9'}, int {WXK_NUMPAD5}, int {WXK_BACK}, int {WXK_LEFT}, int {WXK_DELETE}, int {WXK_RETURN}})
        EXPECT_TRUE(CDigitComboBox::KeyPasses(k)) << k;
    for (int k : {int {'a'}, int {'Z'}, int {' '}, int {'-'}, int {WXK_F1}}) EXPECT_FALSE(CDigitComboBox::KeyPasses(k)) << k;

    auto* note = new CNoteWnd(frame);
    note->SetText("8");
    note->ShowAt(300, 300);
    int w = 0, h = 0;
    // A 1 x 1 surface is enough, as it is used only to measure text and never drawn on.
    auto probe = gfx::Surface::create(1, 1);
    probe->measure_text("8", "Sans", 12, &w, &h, true);
    // The window is the measured text plus 10 in width and 6 in height.
    EXPECT_EQ(note->GetSize(), wxSize(w + 10, h + 6));
    note->Show();
    ASSERT_TRUE(PumpUntil([&] { return ShownOnDisplay(note); }, 20s));
    ASSERT_TRUE(Settle());
    gfx::Image shot = Shot(note);
    // Black at (0, 0) and ground at (1, 1) together mean a border one pixel thick.
    EXPECT_TRUE(Near(shot, 0, 0, 0x000000));
    EXPECT_TRUE(Near(shot, 1, 1, 0xFEEA83));
}

// Run once at the display's own scale and once more under GDK_SCALE=2: the note's text is
// drawn at the screen's resolution, so its edges are as sharp in device pixels at scale 2 as
// at scale 1 (a picture drawn at scale 1 and stretched would have steps twice as wide).
TEST_F(Gallery, TextIsSharpAtTheScreensContentScale) {
    auto* note = new CNoteWnd(frame);
    note->SetText("HIDPI Text 48");
    note->ShowAt(40, 300);
    note->Show();
    ASSERT_TRUE(PumpUntil([&] { return ShownOnDisplay(note); }, 20s));
    ASSERT_TRUE(Settle());
    const double scale = note->GetContentScaleFactor();
    if (const char* forced = std::getenv("GDK_SCALE")) {
        // Checks that the forced scale really took effect; otherwise the second run would pass
        // while measuring scale 1 again.
        ASSERT_EQ(scale, std::atof(forced));
    }
    gfx::Image shot = Shot(note);
    // The shot is in device pixels and the window size in logical ones, hence the factor.
    ASSERT_EQ(shot.width(), static_cast<int>(note->GetSize().x * scale));
    // The margin grows with the scale to keep out the note's black border, which would count as
    // ink.
    const double width = MeanEdgeWidth(shot, static_cast<int>(2 * scale));
    ASSERT_GE(width, 0) << "no text in the note";
    EXPECT_LT(width, 1.4) << "text edges " << width << " px wide at scale " << scale;
    note->Destroy();
}

TEST_F(Gallery, SplitterBarAndTreeDoubleClick) {
    auto* splitter = new CFlatSplitterWnd(frame);
    splitter->SetSize(10, 60, 200, 100);
    auto* left = new wxWindow(splitter, wxID_ANY);
    auto* right = new wxWindow(splitter, wxID_ANY);
    splitter->SplitVertically(left, right, 80);
    EXPECT_EQ(left->GetSize(), wxSize(80, 100));
    // The left pane takes 80 pixels and the bar 5, so the right pane starts at 85.
    EXPECT_EQ(right->GetPosition(), wxPoint(85, 0));
    gfx::Surface* bar = splitter->Render();
    ASSERT_TRUE(bar);
    const uint32_t want[] = {0xB9B9B9, 0xD4D4D4, 0xE7E7E7, 0xE7E7E7, 0xB9B9B9};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(gfx::rgb_of(bar->pixel(80 + i, 50)), want[i]) << i;
    EXPECT_EQ(gfx::rgb_of(bar->pixel(80, 0)), 0xE7E7E7u) << "the bar starts one pixel down";
    // The bar is drawn once for its place: the next paint finds it as it was, and a moved
    // sash draws it where it now stands.
    bar->fill_rect(0, 0, 1, 1, 0xFF123456);
    bar->flush();
    EXPECT_EQ(gfx::rgb_of(splitter->Render()->pixel(0, 0)), 0x123456u) << "drawn again though nothing changed";
    splitter->SetSashPosition(120);
    bar = splitter->Render();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(gfx::rgb_of(bar->pixel(120 + i, 50)), want[i]) << "moved, " << i;
    EXPECT_EQ(gfx::rgb_of(bar->pixel(80, 50)), 0xE7E7E7u) << "the old bar stays";
    // The mark is gone as well, so moving the sash redrew the whole surface and not just the bar.
    EXPECT_EQ(gfx::rgb_of(bar->pixel(0, 0)), 0xE7E7E7u);
    splitter->SetSize(10, 60, 300, 100);
    bar = splitter->Render();
    EXPECT_EQ(bar->width(), 300);
    EXPECT_EQ(gfx::rgb_of(bar->pixel(120, 50)), want[0]) << "resized";

    // A double click in the tree presses its dialog's OK button.
    auto* dialog = new wxDialog(frame, wxID_ANY, "Contents");
    new wxButton(dialog, wxID_OK, "OK");
    auto* tree = new CNotifyTreeCtrl(dialog, wxID_ANY);
    wxTreeItemId root = tree->AddRoot("Chapter");
    int pressed = 0;
    dialog->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) {
        // The id alone could come from an event made up by the tree, so the source must also be
        // the dialog's real OK button.
        if (e.GetId() == wxID_OK && e.GetEventObject() == dialog->FindWindow(wxID_OK)) ++pressed;
    });
    // Builds by hand the event that a double click on an item produces, so the dialog never has to
    // be shown.
    wxTreeEvent activated(wxEVT_TREE_ITEM_ACTIVATED, tree, root);
    tree->ProcessWindowEvent(activated);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(pressed, 1);
    dialog->Destroy();
}

// The reader's English library as the build lays it out; no box ever waits for a click.
void UseBuiltLibrary() {
    // Looks for the PNG handler as a sign that the handlers are already registered, since several
    // tests call this.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    setenv("QUORVANE_NO_MODAL", "1", 1);
    const char* bin = std::getenv("QUORVANE_BIN_DIR");
    res::SetActive(res::ResourceLibrary::Load("Resource2DENG", bin ? bin : "."));
    ASSERT_TRUE(res::Active());
}

// The About box draws the version so that its extent ends at (363, 250), whatever its length;
// a click off the feedback button closes it.
TEST_F(Gallery, AboutVersionEndsAtItsCornerAndAClickCloses) {
    UseBuiltLibrary();
    int lefts[2] = {0, 0};
    const char* versions[] = {"1.0", "2026.12.14.1729 (long build name)"};
    for (int v = 0; v < 2; ++v) {
        SCOPED_TRACE(versions[v]);
        // There is no parent, so the fixture's frame will not take this box down and the test
        // destroys it itself.
        auto* about = new CAboutDlg(nullptr, versions[v]);
        ASSERT_TRUE(about->HasPicture());
        EXPECT_EQ(about->GetClientSize(), wxSize(400, 290));
        EXPECT_EQ(about->FeedbackButton()->GetPosition(), wxPoint(CAboutDlg::kButtonX, CAboutDlg::kButtonY));
        EXPECT_FALSE(about->FeedbackButton()->IsEnabled()) << "no feedback form to open yet";
        // The box's own drawing, read back from a bitmap of its client size.
        wxBitmap bitmap(400, 290, 24);
        {
            // The inner block ends the memory DC before the bitmap is read, because a bitmap must
            // not be converted while it is still selected into a DC.
            wxMemoryDC dc(bitmap);
            about->Draw(dc);
        }
        const wxImage shot = bitmap.ConvertToImage();
        ASSERT_TRUE(shot.IsOk());
        const auto rgb = [&](int x, int y) {
            return uint32_t {shot.GetRed(x, y)} << 16 | uint32_t {shot.GetGreen(x, y)} << 8 | shot.GetBlue(x, y);
        };
        // These starting values make the checks below fail if no dark pixel is found at all.
        int right = -1, bottom = -1, left = 1000;
        for (int y = 150; y < 290; ++y)
            for (int x = 0; x < 400; ++x) {
                const uint32_t c = rgb(x, y);
                // Dark in all three channels means version text. The band's blue 0x2B3681 has a
                // blue channel of 129 and is not counted.
                if (((c >> 16) & 0xFF) < 90 && ((c >> 8) & 0xFF) < 90 && (c & 0xFF) < 90) {
                    right = std::max(right, x);
                    bottom = std::max(bottom, y);
                    left = std::min(left, x);
                }
            }
        // The text's extent ends at 363, but the last glyph's ink may stop a few pixels short of
        // it, so a small range is accepted.
        EXPECT_GE(right, 355);
        EXPECT_LT(right, CAboutDlg::kTextRight);
        EXPECT_GE(bottom, 238);
        EXPECT_LT(bottom, CAboutDlg::kTextBottom);
        lefts[v] = left;
        EXPECT_EQ(rgb(20, 120), 0xECEEF6u) << "the picture fills the box";
        EXPECT_EQ(rgb(20, 20), 0x2B3681u);

        // Remembered before the box is shown, to compare after the size event.
        const wxSize button = about->FeedbackButton()->GetSize();
        about->Show();
        ASSERT_TRUE(PumpUntil([&] { return ShownOnDisplay(about); }, 20s));
        ASSERT_TRUE(Settle());
        // Shown and sized, the box keeps its button where it stands (a top-level window
        // would stretch its only child over all of it).
        about->SendSizeEvent();
        ASSERT_TRUE(Settle());
        EXPECT_EQ(about->FeedbackButton()->GetPosition(), wxPoint(CAboutDlg::kButtonX, CAboutDlg::kButtonY));
        EXPECT_EQ(about->FeedbackButton()->GetSize(), button);
        wxMouseEvent press(wxEVT_LEFT_DOWN);
        // A point on the picture, clear of the feedback button; the event goes straight to the box
        // without moving the pointer.
        press.SetPosition(wxPoint(60, 150));
        about->ProcessWindowEvent(press);
        ASSERT_TRUE(Settle());
        EXPECT_FALSE(about->IsShown()) << "a click on the picture closes the box";
        about->Destroy();
        EXPECT_TRUE(Settle());
    }
    EXPECT_LT(lefts[1], lefts[0] - 50) << "the long version starts further left";
}

// The About box names the product (white in the band at the top), says "Version" before the
// number and gives its feedback button a caption (in the band's blue, left of the button) and
// a tip, all in the interface's language.
TEST_F(Gallery, AboutNamesTheProductItsVersionAndItsButton) {
    UseBuiltLibrary();
    const char* bin = std::getenv("QUORVANE_BIN_DIR");
    for (const char* name : {"Resource2DENG", "Resource2DKOR"}) {
        SCOPED_TRACE(name);
        auto library = res::ResourceLibrary::Load(name, bin ? bin : ".");
        ASSERT_TRUE(library);
        // Must come before the box is created, so that its title, tip and captions are in this
        // language.
        res::SetActive(library);
        auto* about = new CAboutDlg(nullptr, "1.0");
        ASSERT_TRUE(about->HasPicture());
        EXPECT_EQ(about->GetTitle().utf8_string(), *library->String(IDS_ABOUT_TITLE));
        EXPECT_EQ(about->FeedbackButton()->TipText(), *library->String(IDS_ABOUT_FEEDBACK_LABEL));
        wxBitmap bitmap(400, 290, 24);
        {
            wxMemoryDC dc(bitmap);
            about->Draw(dc);
        }
        const wxImage shot = bitmap.ConvertToImage();
        // Pixels of a region that `is` takes (the text's strokes, smoothed at their edges).
        const auto count = [&](int x0, int y0, int x1, int y1, auto is) {
            int n = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) n += is(shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y));
            return n;
        };
        const auto white = [](int r, int g, int b) { return r > 220 && g > 220 && b > 220; };
        // The band's 0x2B3681 passes with 129 - 43 = 86, while the light ground 0xECEEF6 fails
        // with a difference of only 10.
        const auto blue = [](int r, int, int b) { return b > 0x60 && b - r > 40; };
        EXPECT_GT(count(CAboutDlg::kNameX, 10, 390, 65, white), 40) << "the product's name";
        EXPECT_EQ(count(0, 10, CAboutDlg::kNameX - 2, 65, white), 0) << "the band left of the name";
        EXPECT_GT(count(120, CAboutDlg::kButtonY, CAboutDlg::kButtonX, CAboutDlg::kButtonY + 22, blue), 20)
            << "the button's caption";
        // "Version 1.0" reaches further left than the number alone would.
        int left = 400;
        for (int y = 230; y < CAboutDlg::kTextBottom; ++y)
            for (int x = 0; x < 400; ++x)
                if (shot.GetRed(x, y) < 90 && shot.GetGreen(x, y) < 90 && shot.GetBlue(x, y) < 90) left = std::min(left, x);
        EXPECT_LT(left, CAboutDlg::kTextRight - 30);
        about->Destroy();
        EXPECT_TRUE(Settle());
    }
    // Puts the English library back, since the Korean one would otherwise stay active for the
    // tests that follow.
    UseBuiltLibrary();
}

// Without its picture the About box says so (61575) and stays usable, version included.
TEST_F(Gallery, AboutWithoutItsPicture) {
    UseBuiltLibrary();
    const std::string folder = std::string(std::getenv("QUORVANE_STATE_DIR")) + "/bare-library";
    // The bare library gets the real strings but an empty bitmaps folder, so only the picture is
    // missing.
    std::filesystem::create_directories(folder + "/Bare/bitmaps");
    std::filesystem::copy_file(res::Active()->Folder() + "/strings.tsv", folder + "/Bare/strings.tsv",
                               std::filesystem::copy_options::overwrite_existing);
    auto previous = res::Active();
    // Active only while the constructor runs. The missing picture is noticed there, and the
    // previous library is back before anything is checked.
    res::SetActive(res::ResourceLibrary::Load("Bare", folder));
    auto* about = new CAboutDlg(nullptr, "9.9");
    res::SetActive(previous);
    EXPECT_FALSE(about->HasPicture());
    about->Move(600, 30);
    about->Show();
    ASSERT_TRUE(PumpUntil([&] { return ShownOnDisplay(about); }, 20s));
    // The toolkit marks a window shown again when its map comes in: that must be before the close.
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(about->IsShown());
    about->Close();
    ASSERT_TRUE(Settle());
    // Closing only hides the box; the object is still there to be asked, and Destroy removes it.
    EXPECT_FALSE(about->IsShown());
    about->Destroy();
}

// The tip: sized by its picture and fixed margins, its box and OK placed from the picture's
// height; OK with the box ticked clears the show flag, without it leaves the flag.
TEST_F(Gallery, TipLayoutAndItsShowFlag) {
    UseBuiltLibrary();
    auto* tip = new CTipDlg(nullptr);
    ASSERT_TRUE(tip->HasPicture());
    // The picture is 340 x 200, so the window comes to 376 x 277.
    EXPECT_EQ(tip->GetSize(), wxSize(340 + 36, 200 + 77));
    const wxRect ok = tip->OkButton()->GetRect(), box = tip->CheckBox()->GetRect();
    EXPECT_EQ(box.x, 27);
    // The box is placed from OK's height, which depends on the theme, so the expected value is
    // worked out from the real button.
    EXPECT_EQ(box.y, 200 + 47 - ok.height);
    EXPECT_EQ(ok.x + ok.width, 360);
    EXPECT_EQ(ok.y, box.y - 4);
    EXPECT_FALSE(tip->CheckBox()->IsChecked());
    tip->Move(30, 30);
    tip->Show();
    ASSERT_TRUE(PumpUntil([&] { return ShownOnDisplay(tip); }, 20s));
    ASSERT_TRUE(Settle());
    const gfx::Image shot = Shot(tip);
    // The shot starts at the window's outer corner, so the client area's offset is added to every
    // probe.
    const wxPoint client = tip->GetClientAreaOrigin();
    EXPECT_TRUE(Near(shot, client.x + 5 + 1, client.y + 5 + 1, 0x2B3681)) << "the picture's edge at (5, 5)";
    EXPECT_TRUE(Near(shot, client.x + 5 + 10, client.y + 5 + 10, 0xFAF8E8));

    int flag = 1;
    // The dialog writes through this pointer when OK is handled, so the variable has to live as
    // long as the dialog may be answered.
    tip->SetShowFlag(&flag);
    wxCommandEvent ok1(wxEVT_BUTTON, wxID_OK);
    tip->ProcessWindowEvent(ok1);
    EXPECT_EQ(flag, 1) << "not ticked: the tip comes again";
    EXPECT_FALSE(tip->IsShown());
    tip->Show();
    tip->CheckBox()->SetValue(true);
    // The keyboard way to OK arrives as a menu command with its own id and has to do the same as
    // the button.
    wxCommandEvent key(wxEVT_MENU, ID_TIP_OK_KEY);
    tip->ProcessWindowEvent(key);
    EXPECT_EQ(flag, 0);
    // The tick is cleared on the way out, so showing the same dialog again starts unticked.
    EXPECT_FALSE(tip->CheckBox()->IsChecked());
    EXPECT_FALSE(tip->IsShown());
    tip->Destroy();
}

}  // namespace
