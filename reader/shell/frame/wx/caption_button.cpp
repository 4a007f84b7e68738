#include "reader/shell/frame/wx/caption_button.h"

#include "reader/shell/frame/frame_layout.h"
#include "reader/ui/gtk_bridge.h"

CCaptionButtonWnd::CCaptionButtonWnd(wxWindow* mainWindow, int commandId, int normal, int over, int pressed,
                                     int tipId)
    : wxFrame(mainWindow, wxID_ANY, "", wxPoint(-500, -500), wxSize(1, 1),
              wxFRAME_TOOL_WINDOW | wxFRAME_NO_TASKBAR | wxFRAME_FLOAT_ON_PARENT | wxSTAY_ON_TOP | wxBORDER_NONE),
      m_main(mainWindow),
      m_commandId(commandId) {
    UseSmallIcon(this);
    m_button = CreateImageButtonEx(this, commandId, wxRect(), normal, over, pressed, tipId, false, kCaptionKey);
    m_button->SetPosition(wxPoint(0, 0));
    SetClientSize(m_button->GetSize());
    // Commands go to the main window as they are.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
        wxCommandEvent command(wxEVT_MENU, e.GetId());
        // Marked as the strip's, so the main window hands the keyboard back to its view.
        command.SetEventObject(this);
        wxPostEvent(m_main, command);
    });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        if (e.CanVeto()) e.Veto();
        m_main->Close();
    });
    if (m_main) SetPosition(m_main->GetPosition());
}

void CCaptionButtonWnd::Place(int x, int y, bool keepX) {
    const wxSize size = m_button->GetSize();
    auto* frame = dynamic_cast<wxTopLevelWindow*>(m_main);
    const bool maximised = m_parentMaximised ? m_parentMaximised() : frame && frame->IsMaximized();
    SetSize(CaptionButtonX(x, size.x, maximised, keepX), y, size.x, size.y);
    // The strip stays above the frame whatever layer the window manager gives the frame:
    // a frame that fills its monitor (or the screen) would otherwise cover the buttons.
    if (frame) RestateOwner(this, frame);
    // Lifted only: the frame keeps the keyboard while its strip follows it.
    if (IsShown()) RaiseWithoutActivating(this);
    Refresh();
}

void CCaptionButtonWnd::SetImages(int tipId, int normal, int over, int pressed) {
    m_button->SetTipText(tipId, true);
    m_button->SetImages(over, kCaptionKey, normal, kCaptionKey, pressed, kCaptionKey);
    m_button->FitToImage();
    SetClientSize(m_button->GetSize());
}

void CCaptionButtonWnd::SetBackground(int bitmapId) {
    if (!bitmapId) return;
    if (auto picture = LoadLibraryPicture(bitmapId)) m_button->SetBackImage(picture.get(), kCaptionKey);
}

void CCaptionButtonWnd::EnableButton(bool enable) {
    m_enabled = enable;
    m_button->Enable(enable);
    m_button->Refresh();
}

void CCaptionButtonWnd::SetAlpha(int alpha) {
    m_alpha = alpha;
    if (ScreenIsComposited()) SetTransparent(static_cast<wxByte>(alpha));
}
