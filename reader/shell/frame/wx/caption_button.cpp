#include "reader/shell/frame/wx/caption_button.h"

#include <algorithm>
#include <vector>

#include "reader/shell/frame/frame_layout.h"
#include "reader/ui/gtk_bridge.h"

CCaptionButtonWnd::CCaptionButtonWnd(CCaptionStripWnd* strip, int commandId, int normal, int over,
                                     int pressed, int tipId)
    : wxWindow(strip, wxID_ANY, wxDefaultPosition, wxSize(1, 1), wxBORDER_NONE),
      m_commandId(commandId) {
    m_button = CreateImageButtonEx(this, commandId, wxRect(), normal, over, pressed, tipId, false,
                                   kCaptionKey);
    m_button->SetPosition(wxPoint(0, 0));
    SetSize(m_button->GetSize());
}

void CCaptionButtonWnd::SetImages(int tipId, int normal, int over, int pressed) {
    m_button->SetTipText(tipId, true);
    m_button->SetImages(over, kCaptionKey, normal, kCaptionKey, pressed, kCaptionKey);
    m_button->FitToImage();
    SetSize(m_button->GetSize());
}

void CCaptionButtonWnd::SetBackground(int bitmapId) {
    if (!bitmapId) return;
    if (auto picture = LoadLibraryPicture(bitmapId))
        m_button->SetBackImage(picture.get(), kCaptionKey);
}

void CCaptionButtonWnd::EnableButton(bool enable) {
    m_enabled = enable;
    m_button->Enable(enable);
    m_button->Refresh();
}

CCaptionStripWnd::CCaptionStripWnd(wxWindow* mainWindow)
    : wxFrame(mainWindow, wxID_ANY, "", wxPoint(-500, -500), wxSize(1, 1),
              wxFRAME_TOOL_WINDOW | wxFRAME_NO_TASKBAR | wxFRAME_FLOAT_ON_PARENT | wxSTAY_ON_TOP |
                  wxBORDER_NONE),
      m_main(mainWindow) {
    UseSmallIcon(this);
    // Commands go to the main window as they are, marked as the strip's, so the main window
    // hands the keyboard back to its view.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
        wxCommandEvent command(wxEVT_MENU, e.GetId());
        command.SetEventObject(this);
        wxPostEvent(m_main, command);
    });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        if (e.CanVeto()) e.Veto();
        m_main->Close();
    });
    if (m_main) SetPosition(m_main->GetPosition());
}

CCaptionButtonWnd* CCaptionStripWnd::AddButton(int commandId, int normal, int over, int pressed,
                                               int tipId) {
    if (m_count == kButtonCount) return nullptr;
    auto* button = new CCaptionButtonWnd(this, commandId, normal, over, pressed, tipId);
    m_buttons[m_count++] = button;
    return button;
}

void CCaptionStripWnd::Place(int x, int y, bool keepX) {
    std::vector<CCaptionButtonWnd*> shown;
    std::vector<int> heights;
    int width = 0;
    for (CCaptionButtonWnd* b : m_buttons)
        if (b && b->IsShown()) {
            shown.push_back(b);
            heights.push_back(b->GetSize().y);
            width = std::max(width, b->GetSize().x);
        }
    if (shown.empty()) return;
    auto* frame = dynamic_cast<wxTopLevelWindow*>(m_main);
    const bool maximised = m_parentMaximised ? m_parentMaximised() : frame && frame->IsMaximized();
    const int left = CaptionButtonX(x, width, maximised, keepX);
    // A strip hung left of the frame keeps its buttons against the frame's edge.
    const bool hungLeft = left != x;
    const std::vector<POINT> at = StackCaptionButtons(0, 0, heights);
    for (size_t i = 0; i < shown.size(); ++i)
        shown[i]->SetPosition(wxPoint(hungLeft ? width - shown[i]->GetSize().x : 0, at[i].y));
    SetSize(left, y, width, at.back().y + heights.back());
    // The strip stays above the frame whatever layer the window manager gives the frame:
    // a frame that fills its monitor (or the screen) would otherwise cover the buttons.
    if (frame) RestateOwner(this, frame);
    // Lifted only: the frame keeps the keyboard while its strip follows it.
    if (IsShown()) RaiseWithoutActivating(this);
    Refresh();
}

void CCaptionStripWnd::SetAlpha(int alpha) {
    m_alpha = alpha;
    if (ScreenIsComposited()) SetTransparent(static_cast<wxByte>(alpha));
}
