// The updater's progress bar on the screen: a bar at half its range reads its text in inverse
// colours on both sides of the boundary. Checked by pixel probes of a screenshot.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/settings.h>

#include <cstdlib>

#include "companions/common/text_progress_bar.h"
#include "gfx/image.h"
#include "testing/wx_window_test_support.h"

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new wintest::WxEnvironment("text_progress_bar_window_tests"));

int Distance(uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift : {0, 8, 16}) d = std::max(d, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return d;
}

TEST(TextProgressBarWindow, HalfwayBarShowsItsTextInInverseColours) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "progress bar", wxDefaultPosition, wxSize(320, 120));
    // A panel between: a frame stretches a lone child over its whole client area.
    auto* panel = new wxPanel(frame);
    panel->SetFont(wxFont(wxFontInfo(14).Family(wxFONTFAMILY_SWISS).Bold()));
    auto* bar = new TextProgressBar(panel, wxID_ANY, wxPoint(20, 30), wxSize(201, 30));
    bar->SetRange32(0, 1000);
    bar->SetBarColor(BarRgb(36, 94, 220));
    frame->Show();
    bar->SetPos(500);
    constexpr uint32_t kBar = 0x245EDC;  // RGB(36, 94, 220) as the screen's 0xRRGGBB
    const wxColour window = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    const uint32_t kWindow = static_cast<uint32_t>(window.Red()) << 16 | window.Green() << 8 | window.Blue();
    ASSERT_GT(Distance(kBar, kWindow), 100);
    const gfx::Image shot = wintest::ShotWhen(bar, 3, 3, kBar);
    ASSERT_FALSE(shot.empty());
    ASSERT_EQ(bar->GetClientSize(), wxSize(201, 30));
    auto at = [&](int x, int y) { return gfx::rgb_of(shot.pixel(x, y)); };
    // Outside the text: the filled left part, the empty right part, the boundary at 100.
    for (int y : {2, 27}) {
        EXPECT_LE(Distance(at(2, y), kBar), 3) << std::hex << at(2, y);
        EXPECT_LE(Distance(at(99, y), kBar), 3) << std::hex << at(99, y);
        EXPECT_LE(Distance(at(100, y), kWindow), 3) << std::hex << at(100, y);
        EXPECT_LE(Distance(at(198, y), kWindow), 3) << std::hex << at(198, y);
    }
    // "50%" straddles the boundary: on the filled side its pixels have the window's colour,
    // on the empty side the bar's.
    int textOnFilled = 0, textOnEmpty = 0, other = 0;
    for (int y = 5; y < 25; ++y) {
        for (int x = 60; x < 100; ++x) textOnFilled += Distance(at(x, y), kWindow) <= 40;
        for (int x = 100; x < 140; ++x) textOnEmpty += Distance(at(x, y), kBar) <= 40;
        for (int x = 60; x < 140; ++x) other += Distance(at(x, y), kWindow) > 40 && Distance(at(x, y), kBar) > 40;
    }
    EXPECT_GT(textOnFilled, 15);
    EXPECT_GT(textOnEmpty, 15);
    // Only the text's smoothed edges lie between the two colours.
    EXPECT_LT(other, textOnFilled + textOnEmpty);
    frame->Destroy();
    EXPECT_TRUE(wintest::Settle());
}

}  // namespace
