// Toolbars in real windows on a display of their own with a window manager: a bar floating
// in its captionless frame (frame lines and pictures probed in screenshots), moved by its
// drag handle, wrapping its rows when the frame narrows, handing page keys to the view,
// docking at the sides, and a customisable bar's menu, Customize dialog and saved state.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/listbox.h>
#include <wx/choice.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/timer.h>

#include <cstdlib>
#include <set>
#include <string>

#include "gfx/codec.h"
#include "platform/ini.h"
#include "reader/ui/menu_button.h"
#include "reader/ui/menu_ids.h"
#include "reader/shell/bars/wx/mini_frame.h"
#include "reader/ui/flat_button.h"
#include "reader/shell/bars/wx/page_slider.h"
#include "reader/shell/bars/wx/reader_toolbars.h"
#include "reader/ui/shell_controls.h"
#include "reader/pageview/page_view_core.h"
#include "reader/pageview/wx/viewer_view.h"
#include "res/menu_resource.h"
#include "res/resource_library.h"
#include "reader/records/settings.h"
#include "reader/shell/bars/wx/toolbar_ex.h"
#include "testing/wx_window_test_support.h"

namespace {

using namespace wintest;

constexpr uint32_t kBack = 0x3C64B4, kRed = 0xC82828, kGreen = 0x28A028;

uint32_t Rgb(const wxColour& c) { return (uint32_t(c.Red()) << 16) | (uint32_t(c.Green()) << 8) | c.Blue(); }

// Two pictures: a red square and a green one, each on the key colour.
gfx::Image Strip() {
    gfx::Image strip = gfx::Image::create(32, 15).value();
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool ring = (x % 16) < 2 || y < 2 || (x % 16) >= 14 || y >= 13;
            strip.set_pixel(x, y, 0xFF000000u | (ring ? kToolbarKey : x < 16 ? kRed : kGreen));
        }
    return strip;
}

// Presses the left button at `press`, where the press hands the move of the top-level `window`
// to the window manager, and moves the pointer to `step`: true once the window has followed it.
// A move made before the window manager has taken the window moves nothing, so the step is
// made again, a pixel aside, until the window follows.
::testing::AssertionResult PressAndFollow(wxWindow* window, wxPoint press, wxPoint step) {
    const wxPoint start = OnScreen(window);
    Xdo({"mousemove", press, "mousedown", 1});
    // The press is handled: the window manager has been asked to carry the window.
    if (::testing::AssertionResult settled = Settle(); !settled) return settled;
    for (int attempt = 0; attempt < 40; ++attempt) {
        const wxPoint at = step + wxPoint(attempt % 2, 0);
        Xdo({"mousemove", at});
        if (PumpUntil([&] { return OnScreen(window) == start + (at - press); }, 500ms))
            return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the window at " << OnScreen(window).x << "," << OnScreen(window).y
                                         << " never followed the pointer from " << start.x << "," << start.y;
}

// Whether a popup menu of this process is on the display and takes the keys. The toolkit takes
// the keyboard for a menu before it shows the menu's window, so once that window is mapped and
// the display has answered a round trip, keys typed go to the menu.
bool MenuUp() {
    struct List {
        void* data;
        List* next;
        List* prev;
    };
    using Toplevels = List* (*)();
    using FreeList = void (*)(List*);
    using Child = void* (*)(void*);
    using Mapped = int (*)(void*);
    using MenuType = unsigned long (*)();
    using IsA = int (*)(void*, unsigned long);
    using DefaultDisplay = void* (*)();
    using Sync = void (*)(void*);
    static const auto toplevels = reinterpret_cast<Toplevels>(dlsym(RTLD_DEFAULT, "gtk_window_list_toplevels"));
    static const auto freeList = reinterpret_cast<FreeList>(dlsym(RTLD_DEFAULT, "g_list_free"));
    static const auto child = reinterpret_cast<Child>(dlsym(RTLD_DEFAULT, "gtk_bin_get_child"));
    static const auto mapped = reinterpret_cast<Mapped>(dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
    static const auto menuType = reinterpret_cast<MenuType>(dlsym(RTLD_DEFAULT, "gtk_menu_get_type"));
    static const auto isA = reinterpret_cast<IsA>(dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
    static const auto display = reinterpret_cast<DefaultDisplay>(dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
    static const auto sync = reinterpret_cast<Sync>(dlsym(RTLD_DEFAULT, "gdk_display_sync"));
    if (!toplevels || !freeList || !child || !mapped || !menuType || !isA || !display || !sync) return false;
    bool up = false;
    List* windows = toplevels();
    for (List* w = windows; w && !up; w = w->next) {
        void* inside = child(w->data);
        up = inside && isA(inside, menuType()) && mapped(w->data);
    }
    freeList(windows);
    if (up) sync(display());
    return up;
}

// Picks the fourth item of the next popup menu with the keyboard, as soon as the menu is up.
class MenuPicker : public wxTimer {
public:
    MenuPicker() { Start(20); }
    void Notify() override {
        if (!MenuUp()) return;
        Stop();
        RunXdotool({"key", "Down", "Down", "Down", "Down", "Return"});
    }
};

// A customisable bar whose menu and dialog the test plays.
class TestBar : public CToolBarEx {
public:
    using CToolBarEx::CToolBarEx;
    std::vector<std::string> menuLabels;
    int menuChoice = wxID_NONE;
    std::function<void(CCustomizeDialog&)> playDialog;

protected:
    int TrackBarMenu(wxMenu& menu) override {
        for (wxMenuItem* item : menu.GetMenuItems()) menuLabels.push_back(item->GetItemLabel().ToStdString());
        return menuChoice;
    }
    void RunCustomizeDialog(CCustomizeDialog& dialog) override {
        dialog.CallAfter([this, &dialog] {
            if (playDialog) playDialog(dialog);
            dialog.EndModal(wxID_OK);
        });
        dialog.ShowModal();
    }
};

class Toolbars : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One display, window manager and wx start for every suite of the process.
        if (display) return;
        display = new ManagedDisplay("1280x900x24");
        ASSERT_FALSE(display->Display().empty()) << display->Error();
        setenv("DISPLAY", display->Display().c_str(), 1);
        setenv("GDK_BACKEND", "x11", 1);
        setenv("QUORVANE_LANG", "ENG", 1);
        ASSERT_TRUE(StartWx("toolbars"));
        wxInitAllImageHandlers();
    }

public:
    // At the end of the process (see DisplayEnd).
    static void EndDisplay() {
        delete display;
        display = nullptr;
    }

protected:

    void SetUp() override {
        owner = new wxFrame(nullptr, wxID_ANY, "Owner", wxPoint(600, 500), wxSize(300, 200));
        owner->Bind(wxEVT_MENU, [this](wxCommandEvent& e) { commands.push_back(e.GetId()); });
        owner->Show();
        ASSERT_TRUE(PumpUntil([this] { return ShownOnDisplay(owner); }, 20s));
        ASSERT_TRUE(Settle());
    }
    void TearDown() override {
        CNZMiniFrameWnd::SetViewSource(nullptr);
        owner->Destroy();
        EXPECT_TRUE(Settle());
    }

    // Handle, spacer static, a separator and the two picture buttons 101 and 102.
    TestBar* MakeBar(bool descriptors) {
        auto* bar = new TestBar(owner, wxID_ANY, "Test bar");
        bar->SetBackgroundColour(wxColour(kBack >> 16, (kBack >> 8) & 0xFF, kBack & 0xFF));
        if (descriptors) {
            std::vector<ToolButtonDesc> d(3);
            d[0] = {0, 101, 0, 0, 0, "Red", true};
            d[1] = {1, 102, 0, kButtonCheck, 0, "Green", true};
            d[2] = {1, 103, 0, 0, 0, "Spare", false};
            bar->SetButtonDescriptors(d, Strip(), 2);
        } else {
            bar->SetItems({kDragHandleId, 32891, 0, 101, 102});
        }
        bar->AddControl(wxCLASSINFO(wxStaticBitmap), wxString(), wxRect(0, 0, 5, 21), 32891);
        return bar;
    }

    CNZMiniFrameWnd* Float(CToolBarEx* bar, wxPoint at) {
        auto* mini = new CNZMiniFrameWnd(owner, bar, at);
        bar->SetCommandTarget(owner);
        mini->Show();
        EXPECT_TRUE(PumpUntil([mini] { return ShownOnDisplay(mini); }, 20s));
        EXPECT_TRUE(Settle());
        return mini;
    }

    static ManagedDisplay* display;
    wxFrame* owner = nullptr;
    std::vector<int> commands;
};
ManagedDisplay* Toolbars::display = nullptr;

class DisplayEnd : public ::testing::Environment {
    void TearDown() override { Toolbars::EndDisplay(); }
};
const ::testing::Environment* const g_displayEnd = ::testing::AddGlobalTestEnvironment(new DisplayEnd);

TEST_F(Toolbars, FloatsInATwoPixelFrameWithItsItemsInPlace) {
    TestBar* bar = MakeBar(true);
    wxWindow* absent = bar->AddControl(wxCLASSINFO(wxComboBox), wxString(), wxRect(0, 0, 80, 24), 999);
    ASSERT_NE(absent, nullptr);
    EXPECT_FALSE(absent->IsShown());
    CNZMiniFrameWnd* mini = Float(bar, wxPoint(200, 150));
    ASSERT_TRUE(PumpUntil([&] { return OnScreen(mini) != wxPoint(0, 0); }, 20s));
    EXPECT_EQ(mini->GetSize(), bar->GetSize() + wxSize(4, 4));
    EXPECT_EQ(bar->GetScreenPosition(), OnScreen(mini) + wxPoint(2, 2));

    const uint32_t menu0 = Rgb(wxSystemSettings::GetColour(wxSYS_COLOUR_MENU));
    const gfx::Image shot = ShotWhen(mini, 0, 0, menu0);
    ASSERT_FALSE(shot.empty());
    const uint32_t menu = Rgb(wxSystemSettings::GetColour(wxSYS_COLOUR_MENU));
    const uint32_t scroll = Rgb(wxSystemSettings::GetColour(wxSYS_COLOUR_SCROLLBAR));
    const wxSize size = mini->GetSize();
    EXPECT_TRUE(Near(shot, 0, 0, menu));
    EXPECT_TRUE(Near(shot, size.x - 1, size.y / 2, menu));
    EXPECT_TRUE(Near(shot, 1, 1, scroll));
    EXPECT_TRUE(Near(shot, size.x / 2, size.y - 2, scroll));
    // Pictures at their items' centres, the bar's background around them.
    const wxRect red = bar->ItemRect(101), green = bar->ItemRect(102);
    ASSERT_FALSE(red.IsEmpty());
    EXPECT_TRUE(Near(shot, 2 + red.x + red.width / 2, 2 + red.y + 3 + 7, kRed));
    EXPECT_TRUE(Near(shot, 2 + green.x + green.width / 2, 2 + green.y + 3 + 7, kGreen));
    EXPECT_TRUE(Near(shot, 2 + red.x + 1, 2 + red.y + 1, kBack));
    EXPECT_TRUE(bar->ItemRect(103).IsEmpty());

    bar->SetBarAlpha(191);
    EXPECT_EQ(bar->BarAlpha(), 191);
}

TEST_F(Toolbars, DragHandleMovesTheFloatingFrame) {
    TestBar* bar = MakeBar(false);
    CNZMiniFrameWnd* mini = Float(bar, wxPoint(300, 200));
    // A window manager busy starting up may place it on its own first: then it is moved back.
    if (!PumpUntil([&] { return OnScreen(mini).x >= 290; }, 10s)) mini->Move(300, 200);
    ASSERT_TRUE(PumpUntil([&] { return OnScreen(mini).x >= 290; }, 10s));
    const wxPoint before = OnScreen(mini);
    const wxRect handle = bar->ItemRect(kDragHandleId);
    const wxPoint press = bar->ClientToScreen(handle.GetPosition() + wxPoint(4, 8));
    ASSERT_TRUE(PressAndFollow(mini, press, press + wxPoint(40, 30)));
    Xdo({"mousemove", press + wxPoint(120, 60), "mouseup", 1});
    ASSERT_TRUE(PumpUntil([&] { return OnScreen(mini) == before + wxPoint(120, 60); }, 20s))
        << "at " << OnScreen(mini).x << "," << OnScreen(mini).y;
    EXPECT_TRUE(commands.empty());
}

TEST_F(Toolbars, NarrowingTheFrameWrapsTheRows) {
    TestBar* bar = MakeBar(true);
    CNZMiniFrameWnd* mini = Float(bar, wxPoint(100, 100));
    const wxSize wide = mini->GetSize();
    // Too narrow for the handle and one button: the handle keeps the button after it (no row
    // ends at a control), the second button goes to a second row.
    mini->SetSize(wxSize(28, wide.y));
    ASSERT_TRUE(PumpUntil([&] { return bar->Placement().rows == 2; }, 20s));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(bar->Placement().rows, 2);
    EXPECT_GT(mini->GetSize().y, wide.y);
    EXPECT_EQ(mini->GetSize(), bar->GetSize() + wxSize(4, 4));
    EXPECT_EQ(bar->ItemRect(101).y, bar->ItemRect(kDragHandleId).y);
    EXPECT_GT(bar->ItemRect(102).y, bar->ItemRect(101).y);
}

// When the machine is busy the display reports a size the frame had before, after the frame
// has wrapped its bar to a new one: the bar keeps the rows it was given, and the frame its size.
TEST_F(Toolbars, ALateReportOfAnOldSizeLeavesTheRowsAlone) {
    TestBar* bar = MakeBar(true);
    CNZMiniFrameWnd* mini = Float(bar, wxPoint(100, 100));
    const wxSize wide = mini->GetSize();
    ASSERT_EQ(bar->Placement().rows, 1);
    bar->RecalcLayout(24);
    mini->FitToBar();
    ASSERT_TRUE(Settle());
    ASSERT_EQ(bar->Placement().rows, 2);
    const wxSize wrapped = mini->GetSize();
    wxSizeEvent late(wide, mini->GetId());
    late.SetEventObject(mini);
    mini->GetEventHandler()->ProcessEvent(late);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(bar->Placement().rows, 2);
    EXPECT_EQ(mini->GetSize(), wrapped);
}

TEST_F(Toolbars, PageKeysGoToTheViewNotTheBar) {
    wxFrame* viewFrame = new wxFrame(owner, wxID_ANY, "View", wxPoint(700, 100), wxSize(100, 100));
    wxWindow* view = new wxWindow(viewFrame, wxID_ANY);
    std::vector<int> viewKeys, barKeys;
    view->Bind(wxEVT_KEY_DOWN, [&](wxKeyEvent& e) { viewKeys.push_back(e.GetKeyCode()); });
    viewFrame->Show();
    CNZMiniFrameWnd::SetViewSource([view] { return view; });
    TestBar* bar = MakeBar(true);
    bar->Bind(wxEVT_KEY_DOWN, [&](wxKeyEvent& e) { barKeys.push_back(e.GetKeyCode()); });
    CNZMiniFrameWnd* mini = Float(bar, wxPoint(200, 300));
    const wxRect red = bar->ItemRect(101);
    const wxPoint click = bar->ClientToScreen(red.GetPosition() + wxPoint(red.width / 2, red.height / 2));
    Xdo({"mousemove", click, "click", 1});
    ASSERT_TRUE(PumpUntil([&] { return !commands.empty(); }, 20s))
        << click.x << "," << click.y << " bar at " << bar->GetScreenPosition().x << "," << bar->GetScreenPosition().y
        << " size " << bar->GetSize().x << "x" << bar->GetSize().y << " item " << red.x << "," << red.y;
    EXPECT_EQ(commands[0], 101);
    // The keyboard goes to the floating bar's window.
    mini->SetTitle("bar under test");
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(FocusWindow("bar under test", [&] {
        wxWindow* focus = wxWindow::FindFocus();
        return focus && wxGetTopLevelParent(focus) == mini;
    }));
    ASSERT_TRUE(Settle());
    for (const char* key : {"Return", "Left", "Next", "a"}) Xdo({"key", key});
    ASSERT_TRUE(PumpUntil([&] { return viewKeys.size() >= 3; }, 20s))
        << viewKeys.size() << " keys reached the view, " << barKeys.size() << " the bar";
    EXPECT_TRUE(Settle());
    // The letter is no page key: it stays where the keyboard sent it.
    EXPECT_EQ(viewKeys, (std::vector<int>{WXK_RETURN, WXK_LEFT, WXK_PAGEDOWN}));
    for (int key : barKeys) EXPECT_EQ(key, 'A');
    // Without a view the keys stay.
    CNZMiniFrameWnd::SetViewSource(nullptr);
    EXPECT_FALSE(mini->ForwardKey(WXK_RETURN, bar));
}

TEST_F(Toolbars, DockedAtASideTheControlsHideAndComeBackOnTop) {
    TestBar* bar = MakeBar(false);
    bar->SetItems({kDragHandleId, 32891, 0, 101, 32876, 102});
    wxWindow* combo = bar->AddControl(wxCLASSINFO(wxComboBox), wxString(), wxRect(0, 0, 100, 24), 32876);
    ASSERT_NE(combo, nullptr);
    bar->EnableDocking(kDockAny);
    ASSERT_NE(bar->DockContext(), nullptr);
    auto* left = new CDockBarEx(owner, DockSide::Left);
    auto* top = new CDockBarEx(owner, DockSide::Top);
    left->DockBar(bar);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(bar->Shape(), BarShape::Vertical);
    EXPECT_FALSE(combo->IsShown());
    EXPECT_EQ(bar->GetSize().x, bar->Metrics().button.cx + 4);
    top->DockBar(bar);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(left->BarCount(), 0u);
    EXPECT_EQ(bar->Shape(), BarShape::Horizontal);
    EXPECT_TRUE(combo->IsShown());
    const wxRect slot = bar->ItemRect(32876);
    EXPECT_EQ(combo->GetPosition().x, slot.x);
    EXPECT_EQ(combo->GetPosition().y, slot.y + std::max(0, (slot.height - combo->GetSize().y) / 2));
    // A drag's shapes hold the cursor.
    const DockTrackRects& r = bar->DockContext()->StartDrag({5, 5});
    EXPECT_TRUE(r.vertical.left <= 5 && 5 < r.vertical.right);
}

TEST_F(Toolbars, ContextMenuFallsThroughWithoutDescriptors) {
    TestBar* plain = MakeBar(false);
    Float(plain, wxPoint(100, 400));
    int passedOn = 0;
    plain->GetParent()->Bind(wxEVT_CONTEXT_MENU, [&](wxContextMenuEvent&) { ++passedOn; });
    wxContextMenuEvent e(wxEVT_CONTEXT_MENU, plain->GetId(), plain->GetScreenPosition() + wxPoint(40, 5));
    e.SetEventObject(plain);
    plain->ProcessWindowEvent(e);
    EXPECT_EQ(passedOn, 1);
    EXPECT_TRUE(plain->menuLabels.empty());
    // A press on a child control is not the bar's: nothing happens.
    EXPECT_EQ(plain->ContextMenu(wxPoint(), false), ToolbarMenuAction::Nothing);
}

TEST_F(Toolbars, CustomizeDialogAppliesOptionsAndSavesTheState) {
    TestBar* bar = MakeBar(true);
    CNZMiniFrameWnd* mini = Float(bar, wxPoint(100, 500));
    const wxSize before = bar->GetSize();
    bar->menuChoice = kCustomizeMenuId;
    int textDuringDialog = -2, iconDuringDialog = -2;
    bool shown = false;
    bar->playDialog = [&](CCustomizeDialog& dialog) {
        shown = dialog.IsShown();
        wxChoice* text = static_cast<wxChoice*>(dialog.FindWindow(CCustomizeDialog::kTextCombo));
        wxChoice* icon = static_cast<wxChoice*>(dialog.FindWindow(CCustomizeDialog::kIconCombo));
        text->SetSelection(kTextLabels);
        wxCommandEvent pick(wxEVT_CHOICE, text->GetId());
        pick.SetInt(kTextLabels);
        text->ProcessWindowEvent(pick);
        icon->SetSelection(kIconLarge);
        wxCommandEvent pickIcon(wxEVT_CHOICE, icon->GetId());
        icon->ProcessWindowEvent(pickIcon);
        textDuringDialog = bar->TextOption();
        iconDuringDialog = bar->IconOption();
        // Green (after the handle and red) goes; the spare, third of the available
        // buttons after the separator and green, comes at the end.
        EXPECT_TRUE(dialog.RemoveCurrent(2));
        dialog.AddAvailable(2);
    };
    const ToolbarMenuAction action = bar->ContextMenu(bar->GetScreenPosition(), true);
    EXPECT_EQ(action, ToolbarMenuAction::BarMenu);
    ASSERT_GE(bar->menuLabels.size(), 2u);
    EXPECT_EQ(bar->menuLabels.front(), "Test bar");
    EXPECT_EQ(bar->menuLabels.back(), "&Customize...");
    EXPECT_TRUE(shown);
    EXPECT_EQ(textDuringDialog, kTextLabels);   // at once
    EXPECT_EQ(iconDuringDialog, kIconSmall);    // only when the dialog closes
    EXPECT_EQ(bar->IconOption(), kIconLarge);
    EXPECT_EQ(bar->ItemCommands(), (std::vector<int>{kDragHandleId, 101, 103}));
    EXPECT_GT(bar->GetSize().y, before.y);
    EXPECT_EQ(mini->GetSize(), bar->GetSize() + wxSize(4, 4));

    // Saved in its own section of vs.ini; a bar handed that state takes it.
    platform::IniFile ini(SettingsFilePath());
    ASSERT_EQ(ini.Load(), platform::IniFile::LoadResult::Loaded);
    const std::string block = ini.GetString(ToolbarStateSection(bar->Number()), "State", "");
    ASSERT_FALSE(block.empty());
    TestBar* again = MakeBar(true);
    ini.SetString(ToolbarStateSection(again->Number()), "State", block);
    ASSERT_TRUE(ini.Save());
    ASSERT_TRUE(again->RestoreState());
    EXPECT_EQ(again->ItemCommands(), bar->ItemCommands());
    EXPECT_EQ(again->TextOption(), kTextLabels);
    EXPECT_EQ(again->IconOption(), kIconLarge);

    // Reset: the default buttons and no text labels.
    bar->ResetButtons(nullptr);
    EXPECT_EQ(bar->ItemCommands(), (std::vector<int>{kDragHandleId, 101, 102}));
    EXPECT_EQ(bar->TextOption(), kTextNone);
}

// A book of ten pages with one bookmark, as the slider asks about it.
class SliderBook : public ISliderDocument {
public:
    std::vector<Bookmark> marks{{4, 4, "Chapter two"}};
    int TotalPages() const override { return 10; }
    int ViewMode() const override { return 6; }
    bool IsLeftToRight() const override { return true; }
    std::vector<Bookmark> Bookmarks() const override { return marks; }
    std::optional<Bookmark> FindBookmark(int id) const override {
        for (const Bookmark& b : marks)
            if (b.id == id) return b;
        return std::nullopt;
    }
    int ScreenPageOf(int page) const override { return page; }
};

class TestSlider : public CPageSlider {
public:
    using CPageSlider::CPageSlider;
    std::vector<std::pair<std::string, bool>> menuItems;
    int menus = 0;
    int choice = wxID_NONE;

protected:
    int TrackMarkerMenu(wxMenu& menu, const wxPoint&) override {
        ++menus;
        menuItems.clear();
        for (wxMenuItem* item : menu.GetMenuItems())
            menuItems.emplace_back(item->GetItemLabelText().ToStdString(), item->IsEnabled());
        return choice;
    }
};

TEST_F(Toolbars, PageSliderShowsThePlaceAndJumps) {
    SliderBook book;
    auto* slider = new TestSlider(owner);
    std::vector<int> pages, removed;
    slider->SetHooks({nullptr, [&](int page) { pages.push_back(page); }, nullptr,
                      [&](int id) { removed.push_back(id); }, nullptr, nullptr});
    slider->Move(100, 600);
    EXPECT_FALSE(slider->Show());  // no document yet
    EXPECT_FALSE(slider->IsShown());
    slider->SetDocument(&book, false);
    slider->SetCurrentPage(1);
    ASSERT_TRUE(slider->Show());
    ASSERT_TRUE(PumpUntil([&] { return OnScreen(slider).y >= 590; }, 20s));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(slider->GetSize(), wxSize(400, 80));
    EXPECT_FALSE(slider->Button(CPageSlider::kPreviousId)->IsEnabled());
    EXPECT_TRUE(slider->Button(CPageSlider::kNextId)->IsEnabled());

    gfx::Image shot = ShotWhen(slider, 11 + 20, 34, 0xF08C1E);
    // One page of ten filled (378 / 10 pixels), the rest of the track empty.
    EXPECT_TRUE(Near(shot, 11 + 20, 34, 0xF08C1E));
    EXPECT_TRUE(Near(shot, 11 + 100, 34, 0x14183C));
    // The bookmark on page 5: its marker under the track at 5/10, its line across the track.
    const RECT marker = slider->Model().Markers().at(0).rect;
    EXPECT_EQ(marker.left, 378 * 5 / 10 - 4 + 11);
    EXPECT_TRUE(Near(shot, marker.left + 4, marker.top + 8, 0x28C828));
    EXPECT_TRUE(Near(shot, (marker.left + marker.right) / 2, 34, 0xF4F4F4));

    // A click three quarters along goes to page 7 (0-based).
    const wxPoint origin = OnScreen(slider);
    Xdo({"mousemove", origin + wxPoint(11 + 378 * 3 / 4, 34), "click", 1});
    ASSERT_TRUE(PumpUntil([&] { return !pages.empty(); }, 20s));
    EXPECT_EQ(pages, (std::vector<int>{7}));
    // Resting on the track shows the page under the pointer.
    Xdo({"mousemove", origin + wxPoint(11 + 378 / 4, 34)});
    ASSERT_TRUE(PumpUntil([&] { return slider->TipShown(); }, 20s));
    EXPECT_EQ(slider->TipText(), "3");

    // At the end the next arrow greys.
    slider->SetCurrentPage(10);
    EXPECT_TRUE(slider->Button(CPageSlider::kPreviousId)->IsEnabled());
    EXPECT_FALSE(slider->Button(CPageSlider::kNextId)->IsEnabled());

    // The marker menu: a right click released where it was pressed opens it; editing is
    // greyed; delete removes the bookmark through the document.
    const wxPoint mark = origin + wxPoint(marker.left + 4, marker.top + 8);
    slider->choice = WxIdForCommand(CPageSlider::kCommandDelete);
    Xdo({"mousemove", mark, "mousedown", 3});
    Xdo({"mousemove", mark + wxPoint(30, 0), "mouseup", 3});
    ASSERT_TRUE(Settle());
    EXPECT_EQ(slider->menus, 0);
    Xdo({"mousemove", mark, "click", 3});
    ASSERT_TRUE(PumpUntil([&] { return slider->menus == 1; }, 20s));
    ASSERT_EQ(slider->menuItems.size(), 3u);
    EXPECT_TRUE(slider->menuItems[0].second);
    EXPECT_FALSE(slider->menuItems[1].second);
    EXPECT_EQ(slider->menuItems[2].first, "Delete");
    EXPECT_EQ(removed, (std::vector<int>{4}));
    // Deleted elsewhere meanwhile: the marker's menu touches nothing.
    book.marks = {{6, 4, "Again"}};
    slider->RebuildMarkers();
    book.marks.clear();
    Xdo({"mousemove", mark, "click", 3});
    ASSERT_TRUE(PumpUntil([&] { return slider->menus == 2; }, 20s));
    EXPECT_EQ(removed, (std::vector<int>{4}));

    // With an editor for bookmarks, Edit is offered and hands it the marker's bookmark; the
    // hover text then shows what the editor made of it.
    std::vector<int> edited;
    slider->SetHooks({nullptr, [&](int page) { pages.push_back(page); }, nullptr, [&](int id) { removed.push_back(id); },
                      [&](int id) {
                          edited.push_back(id);
                          book.marks[0].text = "Renamed";
                          return true;
                      },
                      nullptr});
    book.marks = {{4, 4, "Chapter two"}};
    slider->RebuildMarkers();
    slider->choice = WxIdForCommand(CPageSlider::kCommandEdit);
    Xdo({"mousemove", mark, "click", 3});
    ASSERT_TRUE(PumpUntil([&] { return slider->menus == 3; }, 20s));
    ASSERT_EQ(slider->menuItems.size(), 3u);
    EXPECT_TRUE(slider->menuItems[1].second);
    EXPECT_EQ(edited, (std::vector<int>{4}));
    Xdo({"mousemove", mark + wxPoint(0, 1)});
    ASSERT_TRUE(PumpUntil([&] { return !slider->Model().HoverText().empty(); }, 20s));
    EXPECT_EQ(slider->Model().HoverText(), "[P5]Renamed");
    Xdo({"mousemove", origin + wxPoint(200, 40)});

    // The band at the top drags the window.
    ASSERT_TRUE(PressAndFollow(slider, origin + wxPoint(60, 10), origin + wxPoint(80, 0)));
    Xdo({"mousemove", origin + wxPoint(100, -30), "mouseup", 1});
    ASSERT_TRUE(PumpUntil([&] { return OnScreen(slider) == origin + wxPoint(40, -40); }, 20s))
        << OnScreen(slider).x << "," << OnScreen(slider).y;
    EXPECT_EQ(pages.size(), 1u);

    slider->SetAlpha(191);
    EXPECT_EQ(slider->Alpha(), 191);
}

class TestMenuButton : public CMenuButton {
public:
    using CMenuButton::CMenuButton;
    int menus = 0;
    int choice = wxID_NONE;

protected:
    int TrackMenu(wxMenu& menu, const wxPoint& at) override {
        ++menus;
        return useRealMenu ? CMenuButton::TrackMenu(menu, at) : choice;
    }

public:
    bool useRealMenu = false;
};

TEST_F(Toolbars, PenMenuButtonPicksAWidthAndTogglesOnItsFace) {
    TestBar* bar = MakeBar(false);
    bar->SetItems({kDragHandleId, 32891, 0, 101, 32830, 102});
    const wxRect rect(0, 0, 32, 28);
    auto* pen = new TestMenuButton(wxString(), rect, bar, WxIdForCommand(32830));
    ASSERT_EQ(bar->AddImageButton(1, pen, 32830, rect, 1207, 1209, 1206, 1208, 0, false), pen);
    ASSERT_TRUE(pen->HasPictures());
    const char* widths[] = {"1px", "3px", "5px", "10px"};
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(pen->AddMenuItem(32839 + i, widths[i]));
    pen->SetRadioCheck(0);
    pen->useRealMenu = true;
    CNZMiniFrameWnd* mini = Float(bar, wxPoint(300, 420));
    EXPECT_EQ(pen->GetPosition(), bar->ItemRect(32830).GetPosition());
    const wxPoint face = pen->GetScreenPosition() + wxPoint(10, 14);
    const wxPoint arrow = pen->GetScreenPosition() + wxPoint(27, 14);
    Xdo({"mousemove", 1, 1});
    EXPECT_TRUE(Near(ShotWhen(pen, 3, 14, 0xEEF1F4), 3, 14, 0xEEF1F4));  // normal face

    // The arrow opens the menu (a real one: the keyboard picks "10px" while it is up); the
    // choice reaches the frame, the item is checked.
    MenuPicker picker;
    Xdo({"mousemove", arrow, "click", 1});
    ASSERT_TRUE(PumpUntil([&] { return !commands.empty(); }, 20s));
    ASSERT_FALSE(picker.IsRunning());
    EXPECT_EQ(pen->menus, 1);
    EXPECT_EQ(CommandForWxId(commands.back()), 32842);
    EXPECT_EQ(pen->RadioCheck(), 3);
    EXPECT_TRUE(pen->IsPressed());
    EXPECT_TRUE(pen->IsMenuOpen());
    Xdo({"mousemove", 1, 1});
    EXPECT_TRUE(Near(ShotWhen(pen, 3, 14, 0xCEDEF2), 3, 14, 0xCEDEF2));  // pressed face
    // The next click only ends the menu's turn; the one after toggles the button.
    Xdo({"mousemove", face, "click", 1});
    ASSERT_TRUE(PumpUntil([&] { return !pen->IsMenuOpen(); }, 20s));
    EXPECT_TRUE(pen->IsPressed());
    Xdo({"click", 1});
    ASSERT_TRUE(PumpUntil([&] { return !pen->IsPressed(); }, 20s));
    EXPECT_EQ(pen->menus, 1);
    pen->Enable(false);
    Xdo({"mousemove", 1, 1});
    EXPECT_TRUE(Near(ShotWhen(pen, 3, 14, 0xEEEEEE), 3, 14, 0xEEEEEE));  // disabled face

    // Without menu items the arrow is part of the face.
    auto* plain = new TestMenuButton(wxString(), wxRect(0, 0, 32, 28), mini, wxID_ANY);
    plain->Move(2, 2);
    ASSERT_TRUE(Settle());
    Xdo({"mousemove", plain->GetScreenPosition() + wxPoint(27, 14), "click", 1});
    ASSERT_TRUE(PumpUntil([&] { return plain->IsPressed(); }, 20s));
    EXPECT_EQ(plain->menus, 0);
}

TEST_F(Toolbars, ColourButtonShowsAutoAColourOrTheParent) {
    auto* panel = new wxPanel(owner, wxID_ANY, wxPoint(0, 0), wxSize(200, 100));
    panel->SetBackgroundColour(wxColour(kBack >> 16, (kBack >> 8) & 0xFF, kBack & 0xFF));
    auto* swatch = new CColorButton(panel, wxID_ANY, wxPoint(20, 20), wxSize(60, 24));
    swatch->SetColor(-1);
    swatch->Refresh();
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(swatch->IsAutomatic());
    gfx::Image shot = ShotWhen(swatch, 3, 3, 0xFFFFFF);
    EXPECT_TRUE(Near(shot, 0, 0, 0x000000));
    EXPECT_TRUE(Near(shot, 3, 3, 0xFFFFFF));
    int ink = 0;  // "Auto" in the middle
    for (int y = 6; y < 18; ++y)
        for (int x = 15; x < 45; ++x) ink += gfx::rgb_of(shot.pixel(x, y)) < 0x808080 ? 1 : 0;
    EXPECT_GT(ink, 10);

    swatch->SetColor(0x0000FF);  // red, low byte first
    swatch->Refresh();
    shot = ShotWhen(swatch, 30, 12, 0xFF0000);
    EXPECT_FALSE(swatch->IsAutomatic());
    EXPECT_TRUE(Near(shot, 30, 12, 0xFF0000));
    swatch->Enable(false);
    shot = ShotWhen(swatch, 30, 12, kBack);
    EXPECT_TRUE(Near(shot, 30, 12, kBack));
    EXPECT_TRUE(Near(shot, 0, 0, 0xC0C0C0));
}


// --- the reader's three toolbars ----------------------------------------------------------------

// A main toolbar whose zoom menu the test answers.
class TestMainBar : public CMainToolBar {
public:
    using CMainToolBar::CMainToolBar;
    std::vector<std::string> zoomLabels;
    int zoomChoice = wxID_NONE;

protected:
    int TrackZoomMenu(wxMenu& menu, const wxPoint&) override {
        zoomLabels.clear();
        for (wxMenuItem* item : menu.GetMenuItems()) zoomLabels.push_back(item->GetItemLabel().ToStdString());
        return zoomChoice;
    }
};

// A stand-in for the frame: its commands and update-UI rules, and a view that records the
// zoom factors and keys it gets.
class ReaderBars : public Toolbars {
protected:
    void SetUp() override {
        Toolbars::SetUp();
        frame = new wxFrame(nullptr, wxID_ANY, "Frame", wxPoint(100, 600), wxSize(300, 200));
        frame->Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
            const int command = CommandForWxId(e.GetId());
            frameCommands.push_back(command);
            if (const int width = main.SelectPenCommand(command)) penWidth = width;
        });
        frame->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) {
            if (greyed.count(e.GetId())) e.Enable(false);
        });
        view = new wxWindow(frame, wxID_ANY);
        view->Bind(EVT_PAGE_VIEW_MESSAGE, [this](wxCommandEvent& e) {
            if (e.GetId() == static_cast<int>(pageview::WM_SET_ZOOM) && e.GetInt() == 5)
                zooms.push_back(*static_cast<float*>(e.GetClientData()));
        });
        view->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) { viewKeys.push_back(e.GetKeyCode()); });
        frame->Show();
        links.view = [this] { return view; };
        links.document = [] { return nullptr; };
    }
    void TearDown() override {
        frame->Destroy();
        Toolbars::TearDown();
    }
    template <typename Bar>
    CNZMiniFrameWnd* FloatBar(Bar* bar, wxPoint at) {
        bar->SetLinks(links);
        bar->SetCommandTarget(frame);
        auto* mini = new CNZMiniFrameWnd(frame, bar, at);
        mini->SetTitle(bar->GetLabel());
        mini->Show();
        EXPECT_TRUE(PumpUntil([&] { return OnScreen(mini) == at; }, 20s));
        EXPECT_TRUE(Settle());
        return mini;
    }
    // Each item of the toolbar resource stands right of the one before it, in order.
    static void ExpectResourceOrder(CToolBarEx* bar, int resourceId) {
        auto items = res::LoadToolBar(*res::Active(), resourceId);
        ASSERT_TRUE(items);
        int lastRight = -1;
        for (int command : *items) {
            if (!command) continue;
            const wxRect r = bar->ItemRect(command);
            ASSERT_FALSE(r.IsEmpty()) << command;
            EXPECT_GE(r.x, lastRight) << command;
            lastRight = r.GetRight() + 1;
        }
    }

    wxFrame* frame = nullptr;
    wxWindow* view = nullptr;
    ToolBarLinks links;
    CMainToolBarState main;
    CPageToolBarState page;
    CViewModeToolBarState viewMode;
    std::set<int> greyed;
    std::vector<int> frameCommands;
    std::vector<float> zooms;
    std::vector<int> viewKeys;
    int penWidth = 0;
};

TEST_F(ReaderBars, MainToolBarItemsChecksAndPictures) {
    auto* bar = new TestMainBar(frame, &main);
    CNZMiniFrameWnd* mini = FloatBar(bar, wxPoint(40, 60));
    ExpectResourceOrder(bar, 1310);
    EXPECT_EQ(bar->ItemRect(kDragHandleId).width, 32);
    EXPECT_EQ(bar->ItemRect(32891).width, 5);
    EXPECT_EQ(bar->ItemRect(CMainToolBar::kClose).width, 13);
    EXPECT_EQ(bar->ItemRect(CMainToolBar::kZoomCombo).width, 100);
    for (int command : CMainToolBarState::kCommands) {
        if (!command || command == CMainToolBar::kPen) continue;
        CFlatButton* button = bar->ButtonOf(command);
        ASSERT_NE(button, nullptr) << command;
        EXPECT_EQ(button->GetRect(), bar->ItemRect(command)) << command;
    }
    EXPECT_EQ(bar->PenButton()->GetPosition(), bar->ItemRect(CMainToolBar::kPen).GetPosition());
    EXPECT_FALSE(bar->ZoomBox()->IsEnabled()) << "no zoom before a document";
    EXPECT_EQ(mini->GetSize(), bar->GetSize() + wxSize(4, 4));

    // The checks follow the frame's state, the greying its update-UI rules.
    main.CheckButton(MainSlot::kMemo);
    greyed = {32797};
    bar->SyncNow();
    EXPECT_TRUE(bar->ButtonOf(32825)->IsChecked());
    EXPECT_FALSE(bar->ButtonOf(32820)->IsChecked());
    EXPECT_FALSE(bar->ButtonOf(32797)->IsEnabled());
    EXPECT_TRUE(bar->ButtonOf(32798)->IsEnabled());
    main.EnableZoomBox(true);
    main.SetZoomText("75%");
    main.SetAnnotationColor(0x0000C8);  // red, low byte first
    bar->SyncNow();
    EXPECT_TRUE(bar->ZoomBox()->IsEnabled());
    EXPECT_EQ(bar->ZoomBox()->GetValue(), "75%");

    // On the screen: the open button's picture at its item, the greyed button's disabled look,
    // and the swatch in the annotation colour inside its white line (grey without a book).
    const wxRect open = bar->ItemRect(57601), swatch = bar->ItemRect(CMainToolBar::kSwatch);
    auto picture = LoadLibraryPicture(1019);
    ASSERT_TRUE(picture);
    const int px = 2 + open.x + 6, py = 2 + open.y + open.height / 2;
    const uint32_t want = gfx::rgb_of(picture->pixel(6, open.height / 2));
    const gfx::Image shot = ShotWhen(mini, px, py, want);
    EXPECT_TRUE(Near(shot, px, py, want));
    auto greyLook = LoadLibraryPicture(1110);
    ASSERT_TRUE(greyLook);
    const wxRect whole = bar->ItemRect(32797);
    EXPECT_TRUE(Near(shot, 2 + whole.x + 16, 2 + whole.y + 14, gfx::rgb_of(greyLook->pixel(16, 14)), 6));
    EXPECT_TRUE(Near(shot, 2 + swatch.x + swatch.width / 2, 2 + swatch.y + swatch.height / 2, 0xC8C8C8))
        << "grey without a document";
}

TEST_F(ReaderBars, ZoomMenuAndTypedPercentReachTheView) {
    auto* bar = new TestMainBar(frame, &main);
    FloatBar(bar, wxPoint(40, 160));
    main.EnableZoomBox(true);
    bar->SyncNow();
    for (int command = CMainToolBar::kZoomFirst; command <= CMainToolBar::kZoomLast; ++command) {
        bar->zoomChoice = command;
        bar->OnZoomDropDown();
    }
    EXPECT_EQ(bar->zoomLabels.size(), 7u);
    ASSERT_EQ(zooms.size(), 7u);
    const float factors[] = {0.5f, 0.45f, 0.4f, 0.35f, 0.3f, 0.25f, 0.2f};
    for (size_t i = 0; i < 7; ++i) EXPECT_NEAR(zooms[i], factors[i], 1e-6) << i;
    bar->zoomChoice = wxID_NONE;
    bar->OnZoomDropDown();
    EXPECT_EQ(zooms.size(), 7u) << "a menu left without a choice sends nothing";

    // Typed into the box: "150%" is 1.5 of the page; what is no zoom sends nothing.
    zooms.clear();
    const std::pair<const char*, float> typed[] = {{"150%", 1.5f}, {"abc", 0}, {"0", 0}, {"-50", 0}, {"inf", 0}, {"1e40", 0}};
    for (auto [text, factor] : typed) {
        bar->ZoomBox()->SetValue(text);
        EXPECT_EQ(bar->SubmitZoomText(), factor > 0) << text;
    }
    ASSERT_EQ(zooms.size(), 1u);
    EXPECT_FLOAT_EQ(zooms[0], 1.5f);

    // Enter in the box itself: the zoom goes, the key is not handed to the view as a page key.
    bar->ZoomBox()->SetValue("80%");
    bar->ZoomBox()->SetFocus();
    ASSERT_TRUE(FocusWindow("Main toolbar", [&] { return wxWindow::FindFocus() && bar->KeepsKey(wxWindow::FindFocus()); }));
    Xdo({"key", "Return"});
    ASSERT_TRUE(PumpUntil([&] { return zooms.size() == 2; }, 20s));
    EXPECT_FLOAT_EQ(zooms[1], 0.8f);
    EXPECT_TRUE(viewKeys.empty());

    // Without a view nothing is sent.
    links.view = [] { return nullptr; };
    bar->SetLinks(links);
    bar->ZoomBox()->SetValue("90%");
    EXPECT_FALSE(bar->SubmitZoomText());
    EXPECT_EQ(zooms.size(), 2u);
}

// The room the text of a combo box's field has, and the width its text takes, in pixels,
// as GTK lays them out (-1: not known).
struct FieldRoom {
    int area = -1, text = -1;
};
FieldRoom ComboFieldRoom(wxComboBox* box) {
    struct Rect {
        int x, y, width, height;
    };
    using Child = void* (*)(void*);
    using TextArea = void (*)(void*, Rect*);
    using Layout = void* (*)(void*);
    using PixelSize = void (*)(void*, int*, int*);
    static const auto child = reinterpret_cast<Child>(dlsym(RTLD_DEFAULT, "gtk_bin_get_child"));
    static const auto textArea = reinterpret_cast<TextArea>(dlsym(RTLD_DEFAULT, "gtk_entry_get_text_area"));
    static const auto layout = reinterpret_cast<Layout>(dlsym(RTLD_DEFAULT, "gtk_entry_get_layout"));
    static const auto pixelSize = reinterpret_cast<PixelSize>(dlsym(RTLD_DEFAULT, "pango_layout_get_pixel_size"));
    FieldRoom room;
    void* entry = box && child ? child(box->GetHandle()) : nullptr;
    if (!entry || !textArea || !layout || !pixelSize) return room;
    Rect area{};
    textArea(entry, &area);
    room.area = area.width;
    int height = 0;
    if (void* text = layout(entry)) pixelSize(text, &room.text, &height);
    return room;
}

// The zoom box keeps its 100 pixels and shows a zoom of four digits whole in them.
TEST_F(ReaderBars, ZoomBoxShowsTheWholePercentage) {
    auto* bar = new TestMainBar(frame, &main);
    FloatBar(bar, wxPoint(40, 360));
    main.EnableZoomBox(true);
    for (const char* text : {"104.00%", "1000.00%"}) {
        main.SetZoomText(text);
        bar->SyncNow();
        ASSERT_TRUE(PumpUntil([&] { return ComboFieldRoom(bar->ZoomBox()).text > 0; }, 20s)) << text;
        ASSERT_TRUE(Settle());
        EXPECT_EQ(bar->ZoomBox()->GetValue(), text);
        EXPECT_LE(bar->ZoomBox()->GetSize().x, 100) << "the box stays inside its item";
        const FieldRoom room = ComboFieldRoom(bar->ZoomBox());
        ASSERT_GT(room.area, 0) << text;
        EXPECT_LE(room.text, room.area) << text << " is cut off";
    }
}

TEST_F(ReaderBars, PenMenuPicksTenPixelsAndChecksTheSlot) {
    auto* bar = new TestMainBar(frame, &main);
    FloatBar(bar, wxPoint(40, 260));
    main.CheckButton(MainSlot::kBookmark);
    bar->SyncNow();
    CMenuButton* pen = bar->PenButton();
    EXPECT_FALSE(pen->IsPressed());
    MenuPicker picker;
    Xdo({"mousemove", pen->GetScreenPosition() + wxPoint(27, 14), "click", 1});
    ASSERT_TRUE(PumpUntil([&] { return penWidth != 0; }, 20s));
    ASSERT_FALSE(picker.IsRunning());
    EXPECT_EQ(penWidth, 10);
    bar->SyncNow();
    EXPECT_TRUE(main.IsButtonChecked(MainSlot::kPen));
    EXPECT_TRUE(pen->IsPressed()) << "the pen slot shows checked";
    EXPECT_EQ(pen->RadioCheck(), 3);
    EXPECT_FALSE(bar->ButtonOf(32820)->IsChecked()) << "the bookmark tool left the group";
    // A click on the bar's face buttons goes to the frame as its command.
    frameCommands.clear();
    const wxRect memo = bar->ItemRect(32825);
    Xdo({"mousemove", bar->ClientToScreen(memo.GetPosition() + wxPoint(16, 14)), "click", 1});
    ASSERT_TRUE(PumpUntil([&] { return !frameCommands.empty(); }, 20s));
    EXPECT_EQ(frameCommands[0], 32825);
}

TEST_F(ReaderBars, PageAndViewModeToolBars) {
    auto* pages = new CPageToolBar(frame, &page);
    FloatBar(pages, wxPoint(40, 360));
    ExpectResourceOrder(pages, 1313);
    ASSERT_TRUE(pages->LabelEdit() && pages->PageEdit());
    EXPECT_EQ(pages->LabelEdit()->OwnerKind(), 1);
    EXPECT_EQ(pages->PageEdit()->OwnerKind(), 0);
    EXPECT_GT(pages->ItemRect(32883).x, pages->ItemRect(32784).x);
    EXPECT_LT(pages->ItemRect(32884).x, pages->ItemRect(32785).x);
    EXPECT_EQ(pages->ItemRect(32883).width, 90);
    page.ShowPage(2, 10, 3, false, [](int p) { return p + 1; });
    greyed = {32785};
    pages->SyncNow();
    EXPECT_EQ(pages->LabelEdit()->GetValue(), "4") << "the label of the page after the shown one, as books count";
    EXPECT_EQ(pages->PageEdit()->GetValue().ToStdString(), page.PageText());
    EXPECT_FALSE(pages->ButtonOf(32785)->IsEnabled());
    EXPECT_TRUE(pages->ButtonOf(32784)->IsEnabled());
    // A turn's numbers are in the edits as soon as the page is shown, with no idle time in
    // between, so the bar paints them with the page.
    page.ShowPage(4, 10, 3, false, [](int p) { return p + 1; });
    EXPECT_EQ(pages->PageEdit()->GetValue().ToStdString(), page.PageText());
    EXPECT_EQ(pages->LabelEdit()->GetValue(), "6");
    // Tooltips follow the state (mirrored for a right-to-left spread).
    page.UpdateDirectionTooltips(1, true);
    pages->SyncNow();
    EXPECT_EQ(pages->ButtonOf(32784)->TipText(), res::LoadString(61460));
    // A page typed without a document goes nowhere; the close button asks the frame.
    pages->GotoPage(false, 4);
    const wxRect close = pages->ItemRect(CPageToolBar::kClose);
    Xdo({"mousemove", pages->ClientToScreen(close.GetPosition() + wxPoint(6, close.height / 2)), "click", 1});
    ASSERT_TRUE(PumpUntil([&] { return !frameCommands.empty(); }, 20s));
    EXPECT_EQ(frameCommands[0], 32888);

    auto* modes = new CViewModeToolBar(frame, &viewMode);
    FloatBar(modes, wxPoint(40, 440));
    ExpectResourceOrder(modes, 1364);
    viewMode.CheckButton(CViewModeToolBarState::SlotOfMode(6));
    modes->SyncNow();
    for (int slot = 0; slot < CViewModeToolBarState::kSlots; ++slot)
        EXPECT_EQ(modes->ButtonOf(CViewModeToolBarState::kCommands[slot])->IsChecked(), slot == 5) << slot;
    EXPECT_EQ(modes->ItemRect(CViewModeToolBar::kClose).width, 21);
}

}  // namespace
