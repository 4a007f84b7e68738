// The reader's own buttons in a real window: the window's UI update asks each of them at every
// idle time to be enabled as it is, and only a change is drawn. Drawing on every ask repainted
// the button and the window under it, whose idle time then asked again: the page strip of the
// reflow column, under its settings button, was repainted some 55 times a second.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <cstdlib>

#include "reader/ui/flat_button.h"
#include "testing/wx_window_test_support.h"

namespace {

using namespace wintest;

const auto* g_wx = ::testing::AddGlobalTestEnvironment(new WxEnvironment("reader_flat_button_window_tests", [] {
    setenv("GDK_BACKEND", "x11", 1);
}));

TEST(ButtonWindow, AnAskToStayAsItIsDrawsNothing) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "buttons", wxPoint(20, 20), wxSize(200, 100));
    auto* flat = new CFlatButton(frame, 101, wxPoint(10, 10), wxSize(24, 24));
    auto* bitmap = new CBmpButton(frame, 102, wxPoint(50, 10));
    bitmap->SetSize(24, 24);
    // The window's UI update enables whatever asks, as the frames' command rules do.
    bool enable = true;
    frame->Bind(wxEVT_UPDATE_UI, [&enable](wxUpdateUIEvent& e) { e.Enable(enable); });
    int paints[2] = {0, 0};
    wxWindow* buttons[2] = {flat, bitmap};
    for (int i = 0; i < 2; ++i)
        buttons[i]->Bind(wxEVT_PAINT, [&paints, i](wxPaintEvent& e) {
            ++paints[i];
            e.Skip();
        });
    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return ShownOnDisplay(frame) && paints[0] > 0 && paints[1] > 0; }, 10s));
    // Whatever the first show still had to draw is drawn before counting.
    for (wxWindow* b : buttons) b->Update();
    auto askAndDraw = [&] {
        paints[0] = paints[1] = 0;
        for (int round = 0; round < 5; ++round) {
            frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
            for (wxWindow* b : buttons) b->Update();
        }
    };
    askAndDraw();
    EXPECT_EQ(paints[0], 0) << "the flat button drew itself on an unchanged enable";
    EXPECT_EQ(paints[1], 0) << "the picture button drew itself on an unchanged enable";
    // A change is drawn; the asks after it change nothing again.
    enable = false;
    askAndDraw();
    EXPECT_GE(paints[0], 1);
    EXPECT_GE(paints[1], 1);
    EXPECT_FALSE(flat->IsEnabled());
    askAndDraw();
    EXPECT_EQ(paints[0], 0);
    EXPECT_EQ(paints[1], 0);
    frame->Destroy();
    EXPECT_TRUE(Settle());
}

}  // namespace
