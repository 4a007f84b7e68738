// The reflow text settings dialog in its window: the indent held to 50 moving the preview's
// first glyph, the size refused at OK with the dialog kept, Defaults resetting every control,
// and Cancel leaving the caller's record alone.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "reader/dialogs/reflow_text_dlg.h"
#include "reader/ui/flat_button.h"
#include "reader/ui/menu_button.h"
#include "res/resource_library.h"
#include "testing/wx_window_test_support.h"

namespace {

// Calls `step` every 20 ms while a modal loop runs.
class ModalSteps : public wxTimer {
public:
    explicit ModalSteps(std::function<void()> step) : m_step(std::move(step)) { Start(20); }
    void Notify() override { m_step(); }

private:
    std::function<void()> m_step;
};

void PressIn(wxWindow* dialog, int id) {
    wxCommandEvent e(wxEVT_BUTTON, id);
    e.SetEventObject(dialog->FindWindow(id));
    dialog->GetEventHandler()->ProcessEvent(e);
}

// The leftmost column of the shot between rows y0 and y1 with a dark pixel; -1 for none.
int FirstInkColumn(const gfx::Image& shot, int y0, int y1) {
    for (int x = 0; x < shot.width(); ++x)
        for (int y = y0; y < y1 && y < shot.height(); ++y) {
            const uint32_t p = shot.pixel(x, y);
            if (((p >> 16) & 0xFF) < 100 && ((p >> 8) & 0xFF) < 100 && (p & 0xFF) < 100) return x;
        }
    return -1;
}

class ReflowTextDialog : public ::testing::Test {
protected:
    void SetUp() override { res::SetActive(res::ResourceLibrary::Load("Resource2DENG")); }
};

}  // namespace

TEST_F(ReflowTextDialog, IndentAbove50Shows50AndMovesThePreviewsFirstGlyph) {
    tagReflowSetting record;
    record.nIndent = 0;
    record.nFontSize = 14;
    record.nAlign = 1;  // left: no line is stretched
    CReflowTextDlg dlg(&record, nullptr);
    EXPECT_EQ(dlg.Edit(IDC_RT_INDENT)->GetValue(), "0");
    dlg.Show();
    wxWindow* preview = dlg.PreviewWindow();
    // The border's grey, then white paper; the first glyph of the first line 5 pixels in.
    const int lineTop = 5, lineBottom = 5 + 14 * 96 / 72;
    gfx::Image before = wintest::ShotWhen(preview, 0, 0, kReflowPreviewBorder);
    ASSERT_EQ(before.pixel(0, 0) & 0xFFFFFF, kReflowPreviewBorder);
    ASSERT_EQ(before.pixel(2, 2) & 0xFFFFFF, 0xFFFFFFu);
    const int x0 = FirstInkColumn(before, lineTop, lineBottom);
    ASSERT_GE(x0, 5);
    ASSERT_LT(x0, 12);

    // 99 typed into the indent: the field shows 50 and the glyph moves 50 pixels.
    dlg.Edit(IDC_RT_INDENT)->SetValue("99");
    EXPECT_EQ(dlg.Edit(IDC_RT_INDENT)->GetValue(), "50");
    EXPECT_EQ(dlg.Core().Working().nIndent, 50);
    EXPECT_EQ(dlg.Laid().front().x, 50);
    int x1 = -1;
    EXPECT_TRUE(wintest::PumpUntil([&] {
        x1 = FirstInkColumn(wintest::Shot(preview), lineTop, lineBottom);
        return x1 == x0 + 50;
    }, std::chrono::seconds(10))) << "first ink at " << x1 << ", before " << x0;
    // Letters and negative numbers leave it alone.
    dlg.Edit(IDC_RT_INDENT)->SetValue("-3");
    dlg.Edit(IDC_RT_INDENT)->SetValue("abc");
    EXPECT_EQ(dlg.Core().Working().nIndent, 50);
    dlg.Hide();
    EXPECT_EQ(record.nIndent, 0) << "the caller's record waits for GetSetting";
}

TEST_F(ReflowTextDialog, SizeBelow6WithEveryCharacterInItIsRefusedAndTheDialogStays) {
    setenv("QUORVANE_NO_MODAL", "1", 1);  // the message box answers itself
    tagReflowSetting record;
    record.nFontSize = 12;
    CReflowTextDlg dlg(&record, nullptr);
    ASSERT_FALSE(res::LoadString(IDS_RT_SIZE_REFUSED).empty());
    int step = 0, result = -1;
    bool keptOpen = false;
    tagReflowSetting taken;
    ModalSteps stepper([&] {
        if (!dlg.IsModal()) return;
        switch (step++) {
        case 0:
            dlg.Combo(IDC_RT_SIZE)->SetValue("4");
            dlg.Box(IDC_RT_FIXED)->SetValue(true);
            PressIn(&dlg, wxID_OK);
            break;
        case 1:
            keptOpen = dlg.IsModal() && dlg.IsShown();
            // Without every character in it, 4 is taken.
            dlg.Box(IDC_RT_FIXED)->SetValue(false);
            PressIn(&dlg, wxID_OK);
            break;
        default:
            break;
        }
    });
    result = dlg.ShowModal();
    unsetenv("QUORVANE_NO_MODAL");
    EXPECT_TRUE(keptOpen) << "the refused size keeps the dialog";
    EXPECT_EQ(result, wxID_OK);
    dlg.GetSetting(&taken);
    EXPECT_EQ(taken.nFontSize, 4);
    EXPECT_EQ(taken.bFixedSize, 0);

    // Letters, 0, 9999 and fractions are refused whatever the check box says.
    CReflowTextDlg other(&record, nullptr);
    for (const char* text : {"abc", "0", "-2", "9999", "12.5"}) {
        other.Combo(IDC_RT_SIZE)->SetValue(text);
        setenv("QUORVANE_NO_MODAL", "1", 1);
        EXPECT_FALSE(other.TryOK()) << text;
        unsetenv("QUORVANE_NO_MODAL");
    }
}

TEST_F(ReflowTextDialog, DefaultsResetEveryControl) {
    tagReflowSetting record;
    record.crBack = 0x203040;
    record.crText = 0xC00000;
    record.nFontSize = 20;
    record.nFontStyle = 2;
    record.nLineGap = 3;
    record.nAlign = 3;
    record.nIndent = 40;
    SetFace(record, u"Serif");
    record.bFixedSize = 1;
    record.bSmoothText = 1;
    CReflowTextDlg dlg(&record, nullptr);
    // The opening shows the record.
    EXPECT_EQ(dlg.Combo(IDC_RT_SIZE)->GetValue(), "20");
    EXPECT_EQ(dlg.Combo(IDC_RT_SIZE)->GetCount(), 19u);
    EXPECT_EQ(dlg.Combo(IDC_RT_SIZE)->GetString(0), "6");
    EXPECT_EQ(dlg.Combo(IDC_RT_SIZE)->GetString(18), "72");
    EXPECT_EQ(dlg.Combo(IDC_RT_STYLE)->GetSelection(), 2);
    EXPECT_EQ(dlg.Choice(IDC_RT_ALIGN)->GetSelection(), 3);
    EXPECT_EQ(dlg.Edit(IDC_RT_LINE_GAP)->GetValue(), "3");
    EXPECT_TRUE(dlg.Combo(IDC_RT_FACE)->GetValue().StartsWith("Serif")) << dlg.Combo(IDC_RT_FACE)->GetValue();
    EXPECT_GT(dlg.Combo(IDC_RT_FACE)->GetCount(), 0u) << "the screen's font families";
    EXPECT_EQ(dlg.ColourButton(IDC_RT_BACK)->Color(), 0x403020u) << "COLORREF of 0x203040";
    EXPECT_FALSE(dlg.ColourButton(IDC_RT_TEXT)->IsAutomatic());
    EXPECT_TRUE(dlg.Box(IDC_RT_FIXED)->IsChecked());
    EXPECT_TRUE(dlg.Box(IDC_RT_SMOOTH)->IsChecked());
    dlg.Box(IDC_RT_ALL)->SetValue(true);
    dlg.m_bAllDocuments = true;

    PressIn(&dlg, IDC_RT_DEFAULTS);
    EXPECT_EQ(dlg.Combo(IDC_RT_FACE)->GetValue(), "");
    EXPECT_EQ(dlg.Combo(IDC_RT_SIZE)->GetValue(), "");
    EXPECT_EQ(dlg.Combo(IDC_RT_SIZE)->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(dlg.Combo(IDC_RT_STYLE)->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(dlg.Choice(IDC_RT_ALIGN)->GetSelection(), 0);
    EXPECT_EQ(dlg.Edit(IDC_RT_LINE_GAP)->GetValue(), "15");
    EXPECT_EQ(dlg.Edit(IDC_RT_INDENT)->GetValue(), "10");
    EXPECT_EQ(dlg.ColourButton(IDC_RT_BACK)->Color(), 0xFFFFFFu);
    EXPECT_FALSE(dlg.ColourButton(IDC_RT_BACK)->IsAutomatic());
    EXPECT_TRUE(dlg.ColourButton(IDC_RT_TEXT)->IsAutomatic());
    for (int id : {IDC_RT_FIXED, IDC_RT_SMOOTH, IDC_RT_ALL}) EXPECT_FALSE(dlg.Box(id)->IsChecked()) << id;
    EXPECT_FALSE(dlg.m_bAllDocuments);
    const tagReflowSetting defaults;
    EXPECT_EQ(std::memcmp(&defaults, &dlg.Core().Working(), sizeof defaults), 0);
    // The preview shows the defaults: white paper, the default face at 10 points.
    EXPECT_EQ(dlg.PreviewFont().size, 100);
    EXPECT_EQ(dlg.PreviewFont().face, res::LoadString(IDS_RT_PREVIEW_FACE));
    dlg.Show();
    const gfx::Image shot = wintest::ShotWhen(dlg.PreviewWindow(), 2, 2, 0xFFFFFF);
    EXPECT_EQ(shot.pixel(2, 2) & 0xFFFFFF, 0xFFFFFFu);
    dlg.Hide();
}

TEST_F(ReflowTextDialog, CancelAfterLiveChangesLeavesTheRecord) {
    tagReflowSetting record;
    record.nFontSize = 12;
    CReflowTextDlg dlg(&record, nullptr);
    int step = 0;
    ModalSteps stepper([&] {
        if (!dlg.IsModal()) return;
        if (step++ == 0) {
            dlg.Edit(IDC_RT_LINE_GAP)->SetValue("40");
            dlg.Combo(IDC_RT_SIZE)->SetValue("30");
            EXPECT_EQ(dlg.Core().Working().nLineGap, 40);
            EXPECT_EQ(dlg.Core().Working().nFontSize, 30);
            PressIn(&dlg, wxID_CANCEL);
        }
    });
    EXPECT_EQ(dlg.ShowModal(), wxID_CANCEL);
    EXPECT_EQ(record.nLineGap, 15);
    EXPECT_EQ(record.nFontSize, 12);
}

// A record without a face or style of its own: the boxes show what the book's text is shown
// in; OK without a pick keeps the record's "none", a pick in a box is taken.
TEST_F(ReflowTextDialog, FaceAndStyleBoxesShowWhatTheBookIsShownIn) {
    tagReflowSetting record;  // no face, style -1
    record.nFontSize = 12;
    const CReflowTextDlg::Shown shown{u"Serif", 0};
    {
        CReflowTextDlg dlg(&record, nullptr, shown);
        EXPECT_TRUE(dlg.Combo(IDC_RT_FACE)->GetValue().StartsWith("Serif")) << dlg.Combo(IDC_RT_FACE)->GetValue();
        EXPECT_EQ(dlg.Combo(IDC_RT_STYLE)->GetSelection(), 0) << "Regular";
        ASSERT_TRUE(dlg.TryOK());
        tagReflowSetting out;
        dlg.GetSetting(&out);
        EXPECT_EQ(out.szFaceName[0], u'\0') << "the book's own faces stay";
        EXPECT_EQ(out.nFontStyle, -1) << "the book's own styles stay";
    }
    {
        CReflowTextDlg dlg(&record, nullptr, shown);
        dlg.Combo(IDC_RT_STYLE)->SetSelection(1);
        wxCommandEvent pick(wxEVT_COMBOBOX, IDC_RT_STYLE);
        pick.SetInt(1);
        pick.SetEventObject(dlg.Combo(IDC_RT_STYLE));
        dlg.GetEventHandler()->ProcessEvent(pick);
        ASSERT_TRUE(dlg.TryOK());
        tagReflowSetting out;
        dlg.GetSetting(&out);
        EXPECT_EQ(out.nFontStyle, 1) << "bold, as picked";
        EXPECT_EQ(out.szFaceName[0], u'\0');
    }
}
