// The window side of the movie player: its bar, the layout at every size, leaving the page
// for a frame of its own and coming back, and full screen.
#include <cairo.h>
#include <wx/dcclient.h>
#include <wx/graphics.h>
#include <wx/stattext.h>

#include <algorithm>

#include "players/common/player_log.h"
#include "players/movie/bar_rules.h"
#include "players/movie/color_slider.h"
#include "players/movie/mpeg_player.h"
#include "players/movie/shape_button.h"
#include "players/window/fit_rule.h"
#include "res/text_format.h"

namespace {

using movie::kBarBand;
// Window ids given to the bar's three controls that are not shape buttons. The buttons are created
// with wxID_ANY and tell themselves apart by the message and id in their spec.
constexpr int kTimeTextId = 5125;
constexpr int kSeekSliderId = 5124;
constexpr int kVolumeSliderId = 5123;
// Red is in the high byte: 0x5B is 91, 0x58 is 88 and 0x51 is 81.
constexpr uint32_t kThumbColour = 0x5B5851;  // RGB(91, 88, 81)

// The order is shared: a value indexes both kSpecs and m_buttons. A new button goes before
// kButtons, with its row at the same place in kSpecs, and m_buttons in the class must grow from
// its fixed 8 slots.
enum Button { kPlay, kPause, kStop, kFull, kDetach, kAttach, kMute, kUnmute, kButtons };

// One button of the bar: the message and id it is set up with, the numbers of its three faces, its
// tooltip, and the index of its box in a movie::BarLayout. That index is separate from the Button
// value, so boxes are looked up through `control`.
struct ButtonSpec {
    unsigned message, id;
    int normal, hover, pressed;
    int tooltipString;    // in the language library
    const char* tooltip;  // when the library lacks it
    movie::BarControl control;
};

// Rows stand in the order of the Button enum.
const ButtonSpec kSpecs[kButtons] = {
    {WM_PLAYER_COMMAND, ID_PLAYER_PLAY, 31036, 31038, 31037, 40001, "Play", movie::kBarPlay},
    {WM_PLAYER_COMMAND, ID_PLAYER_PAUSE, 31033, 31035, 31034, 40002, "Pause", movie::kBarPause},
    {WM_PLAYER_COMMAND, ID_PLAYER_STOP, 31039, 31041, 31040, 40003, "Stop", movie::kBarStop},
    {WM_PLAYER_COMMAND, ID_PLAYER_FULLSCREEN, 31027, 31029, 31028, 40004, "Full screen",
     movie::kBarFullScreen},
    {WM_PLAYER_COMMAND, ID_PLAYER_POPUP, 1067, 1066, 1065, 40005, "Detach from the page",
     movie::kBarDetach},
    {WM_PLAYER_COMMAND, ID_PLAYER_DOCKING, 1069, 1070, 1068, 40006, "Attach to the page",
     movie::kBarAttach},
    {WM_PLAYER_MUTE_COMMAND, ID_PLAYER_MUTE, 1064, 1059, 1063, 40007, "Mute", movie::kBarMute},
    {WM_PLAYER_MUTE_COMMAND, ID_PLAYER_UNMUTE, 1061, 1062, 1060, 40008, "Sound on",
     movie::kBarUnmute},
};

// Takes the bar off the bottom edge and turns edges into the width and height wxRect wants. A
// rectangle from 0 to 300 with a bar of 33 leaves 267 rows; one only 20 high leaves 0 instead of a
// negative height.
wxRect LessBar(const PlayerRect& r, int bar) { return {r.left, r.top, r.Width(), std::max(0, r.Height() - bar)}; }

}  // namespace

// `control` is a movie::BarControl value, not an index into m_buttons, hence the search through
// the specs.
CShapeBtn* CMpegPlayer::GetBarButton(int control) const {
    for (int i = 0; i < kButtons; ++i)
        if (kSpecs[i].control == control) return m_buttons[i];
    return nullptr;
}


// Builds the controls hidden and only once; ShowButton and LayoutBar place and reveal them later.
// It needs the native window, so a call before Create does nothing and may be repeated afterwards.
void CMpegPlayer::InitButton() {
    if (m_barCreated || !GetHandle()) return;
    m_barCreated = true;
    for (int i = 0; i < kButtons; ++i) {
        const ButtonSpec& spec = kSpecs[i];
        auto* button = new CShapeBtn();
        // The 1 by 1 size is a placeholder. The parent window destroys its child controls, which
        // is why the fields are plain pointers.
        button->Create(this, wxID_ANY, wxDefaultPosition, wxSize(1, 1), wxCLIP_CHILDREN);
        // A missing face is only logged and the button is kept, because the layout code uses the
        // slots of m_buttons without a null check.
        if (!button->SetButtons(spec.message, spec.id, spec.normal, spec.hover, spec.pressed))
            LogMessage("InitButton : face %d is missing", spec.normal);
        button->SetTarget(this);
        button->SetTooltipText(wxString::FromUTF8(res::TextOr(spec.tooltipString, spec.tooltip)));
        // A click leaves the keys with the button; it uses none of them.
        button->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
            if (!players::PassKeyToPage(this, event)) event.Skip();
        });
        button->Hide();
        m_buttons[i] = button;
    }
    // Without wxST_NO_AUTORESIZE each new label would resize the control to its text and undo the
    // box that LayoutBar gives it.
    m_timeTextCtrl = new wxStaticText(this, kTimeTextId, wxEmptyString, wxDefaultPosition, wxSize(105, 11),
                                      wxST_NO_AUTORESIZE);
    // This height must agree with the initial m_timeFontHeight of 13, since FitTimeFont sets no
    // font when the height it finds equals that field.
    m_timeTextCtrl->SetFont(wxFont(wxFontInfo(wxSize(0, 13)).FaceName("Tahoma").Family(wxFONTFAMILY_SWISS)));
    // Fitted to its first box too: the time may show before the bar is laid out.
    FitTimeFont(m_timeTextCtrl->GetSize().x);
    m_timeTextCtrl->Hide();
    // Pairs each slider field's address with its id, so that one loop can create both and store
    // the pointers.
    const std::pair<CColorSliderCtrl**, int> sliders[] = {{&m_seekSlider, kSeekSliderId},
                                                          {&m_volumeSlider, kVolumeSliderId}};
    for (auto [slot, id] : sliders) {
        auto* slider = new CColorSliderCtrl();
        slider->Create(this, id, wxDefaultPosition, wxSize(63, 20));
        slider->SetLineSize(1);
        slider->SetPageSize(10);
        slider->SetThumbColor(kThumbColour);
        slider->Hide();
        *slot = slider;
    }
    // These ranges are the scale of the positions exchanged with the movie: 0 to 1000 for seeking,
    // 0 to 100 for the volume.
    m_seekSlider->SetRange(0, 1000);
    m_seekSlider->SetNotifyTarget(this, WM_PLAYER_SEEK_SLIDER);
    m_volumeSlider->SetRange(0, 100);
    m_volumeSlider->SetNotifyTarget(this, WM_PLAYER_VOLUME_SLIDER);
    // The movie's values may have been set before the bar existed; this brings the new controls up
    // to date.
    SyncBar();
}

// Acts only on a change of visibility, so repeated calls cost nothing and do not place the buttons
// again.
void CMpegPlayer::ShowButton(bool show) {
    if (!GetHandle() || !m_barCreated || show == m_buttonsShown) return;
    m_buttonsShown = show;
    // Attach and unmute are left out because they are the alternates of detach and mute: Popup
    // reveals the one, LayoutBar the other.
    for (int i : {kPlay, kPause, kStop, kFull, kMute, kDetach}) m_buttons[i]->Show(show);
    m_seekSlider->Show(show);
    m_volumeSlider->Show(show);
    m_timeTextCtrl->Show(show);
    const movie::BarLayout layout =
        movie::LayoutBar(m_localRect.left, m_localRect.top, m_localRect.right, m_localRect.bottom, IsAudioOnly());
    // Hidden buttons are placed too, so an alternate is already in position when it replaces its
    // partner.
    for (int i = 0; i < kButtons; ++i) {
        const movie::BarBox& box = layout.box[kSpecs[i].control];
        m_buttons[i]->SetPosition(box.x, box.y);
        m_buttons[i]->Locate();
    }
}

void CMpegPlayer::Show(wxWindow* parent) {
    if (m_bCreated) return;
    m_bCreated = 1;
    const PlayerRect& r = m_constructRect;
    // The order matters: InitButton needs the handle made here, and ShowButton does nothing until
    // the bar exists.
    Create(parent, wxID_ANY, wxPoint(r.left, r.top), wxSize(r.Width(), r.Height()));
    // With the player as its own display, SetFullSize measures this window's client area.
    SetDisplay(this);
    InitButton();
    ShowButton(true);
}

void CMpegPlayer::SetWindow(wxWindow* owner) {
    // The video is painted into this window whoever owns it.
    (void)owner;
}

// Moves only the picture inside the window, not the window itself. Right and bottom are edges, not
// sizes. It has no effect before the open or for a sound.
void CMpegPlayer::SetWindowPosition(int left, int top, int right, int bottom) {
    if (!m_bOpen || IsAudioOnly()) return;
    // In full screen no room is kept for the bar.
    const int bar = m_fullScreen ? 0 : kBarBand;
    m_videoRect = wxRect(left, top, right - left, std::max(0, bottom - top - bar));
    Refresh(false);
}

void CMpegPlayer::ResetWindowPosition() {
    SetWindowPosition(m_localRect.left, m_localRect.top, m_localRect.right, m_localRect.bottom);
}

// With a movie open the picture is fitted to the display's client area; otherwise the player's own
// rectangle is set to it.
void CMpegPlayer::SetFullSize() {
    if (!m_display) return;
    const wxSize client = m_display->GetClientSize();
    if (m_bOpen) SetWindowPosition(0, 0, client.x, client.y);
    else SetSize(PlayerRect {0, 0, client.x, client.y});
}

// Copies from the movie to the controls, not back. A slider being dragged keeps its place, or the
// thumb would jump away from under the user's pointer.
void CMpegPlayer::SyncBar() {
    if (!m_barCreated) return;
    if (!m_seekSlider->IsDragging()) m_seekSlider->SetPos(GetCurPosition());
    if (!m_volumeSlider->IsDragging()) m_volumeSlider->SetPos(GetVolumeSliderPos());
    m_seekSlider->Enable(IsSeekSliderEnabled());
    m_volumeSlider->Enable(IsVolumeEnabled());
    std::string shown = GetTimeText();
    // In a narrow compact bar "00:01:05 / 00:10:00" becomes "00:01:05". A text without " /" stays
    // whole, because find then gives npos.
    if (m_compactBar && !m_timeTotalFits) shown = shown.substr(0, shown.find(" /"));
    const wxString text = wxString::FromUTF8(shown);
    if (m_timeTextCtrl->GetLabel() != text) m_timeTextCtrl->SetLabel(text);
}

// Chooses among three forms: compact (button and time), wide (with sliders, time and mute), or
// neither, where those controls are hidden. The first six buttons are placed in each form.
void CMpegPlayer::LayoutBar() {
    if (!m_barCreated) return;
    const movie::BarLayout layout =
        movie::LayoutBar(m_localRect.left, m_localRect.top, m_localRect.right, m_localRect.bottom, IsAudioOnly());
    for (int i : {kPlay, kPause, kStop, kFull, kDetach, kAttach}) {
        const movie::BarBox& box = layout.box[kSpecs[i].control];
        m_buttons[i]->SetPosition(box.x, box.y);
        m_buttons[i]->Locate();
    }
    auto place = [](wxWindow* window, const movie::BarBox& box) {
        window->SetSize(box.x, box.y, box.width, box.height);
    };
    // Set before SyncBar runs below, which reads it to decide whether to drop the total time.
    m_compactBar = layout.compact;
    if (layout.compact) {
        const movie::BarBox& text = layout.box[movie::kBarTimeText];
        place(m_timeTextCtrl, text);
        // Must come before SyncBar too, as it decides m_timeTotalFits.
        FitTimeFont(text.width);
        m_timeTextCtrl->Show(text.width > 0);
        m_seekSlider->Hide();
        m_volumeSlider->Hide();
        m_buttons[kMute]->Hide();
        m_buttons[kUnmute]->Hide();
        SyncBar();
    } else if (layout.wide) {
        // The time text reaches up to the play button, and its font shrinks until the whole
        // "current / total" fits: cut off, the total would not show.
        movie::BarBox text = layout.box[movie::kBarTimeText];
        // Ends the text 2 pixels before the play button: with text at 5 and play at 120 the width
        // is 113. Overlapping boxes give 0.
        text.width = std::max(0, layout.box[movie::kBarPlay].x - 2 - text.x);
        place(m_timeTextCtrl, text);
        FitTimeFont(text.width);
        place(m_seekSlider, layout.box[movie::kBarSeek]);
        place(m_volumeSlider, layout.box[movie::kBarVolume]);
        m_timeTextCtrl->Show();
        m_seekSlider->Show();
        m_volumeSlider->Show();
        for (int i : {kMute, kUnmute}) {
            const movie::BarBox& box = layout.box[kSpecs[i].control];
            m_buttons[i]->SetPosition(box.x, box.y);
            m_buttons[i]->Locate();
        }
        // Exactly one of the pair shows, according to the movie's mute state.
        m_buttons[kMute]->Show(!IsMuted());
        m_buttons[kUnmute]->Show(IsMuted());
    } else {
        m_timeTextCtrl->Hide();
        m_seekSlider->Hide();
        m_volumeSlider->Hide();
        m_buttons[kMute]->Hide();
        m_buttons[kUnmute]->Hide();
    }
}

// Measures a full-length sample rather than the current text, so the font does not change size
// while the time runs.
void CMpegPlayer::FitTimeFont(int width) {
    static const wxString kWidest = "00:00:00 / 00:00:00";
    constexpr int kLargest = 13, kSmallest = 7;
    const auto fontOf = [](int height) {
        return wxFont(wxFontInfo(wxSize(0, height)).FaceName("Tahoma").Family(wxFONTFAMILY_SWISS));
    };
    // Measured as the text itself will be (a device context of a window not yet on the screen
    // can measure narrower).
    const auto widthIn = [&](int height) {
        int w = 0, h = 0;
        const wxFont font = fontOf(height);
        m_timeTextCtrl->GetTextExtent(kWidest, &w, &h, nullptr, nullptr, &font);
        return w;
    };
    // Tries 13 down to 8 and falls back to 7 untested, so the width is measured once more after
    // the loop to learn whether the total fits.
    int height = kLargest;
    for (; height > kSmallest; --height)
        if (widthIn(height) <= width) break;
    // Too narrow for the whole even at the smallest: the current time alone.
    m_timeTotalFits = widthIn(height) <= width;
    // The early return comes after m_timeTotalFits is updated, since that can change while the
    // height stays at 7.
    if (height == m_timeFontHeight) return;
    m_timeFontHeight = height;
    m_timeTextCtrl->SetFont(fontOf(height));
    m_timeTextCtrl->Refresh();
}

void CMpegPlayer::OnSize(wxSizeEvent& event) {
    event.Skip();
    // The picture is then in the other window; LeaveFullScreen works out m_videoRect again.
    if (m_fullScreen) return;
    LogMessage("OnSize start");
    const wxSize size = event.GetSize();
    // In its own frame the player follows the size the frame gives it; on the page m_localRect is
    // left as it was set.
    if (m_popup) {
        m_localRect.right = m_localRect.left + size.x;
        m_localRect.bottom = m_localRect.top + size.y;
    }
    if (m_bOpen && m_movie->IsGraphBuilt() && !IsAudioOnly()) {
        // 33 here where the other placements leave 35 for the bar.
        m_videoRect = LessBar(m_localRect, 33);
    }
    LayoutBar();
    Refresh(false);
    LogMessage("OnSize end");
}

void CMpegPlayer::Popup() {
    if (m_popup || !GetHandle()) return;
    // Set before Adopt, so that a size event arriving during the move already updates m_localRect
    // in OnSize.
    m_popup = 1;
    // Recorded before the frame adopts the window; Docking hands the player back to this parent.
    m_dockParent = m_parentWnd ? m_parentWnd : GetParent();
    // Over the item's place on the page.
    const wxRect client(GetScreenPosition(), GetSize());
    m_popupFrame = new players::PopupFrame(m_strTitle, client, !IsAudioOnly(), [this] { Docking(); });
    m_popupFrame->Bind(wxEVT_MOVE, [this](wxMoveEvent& event) {
        event.Skip();
        if (m_popup && GetState() == PLAYER_PAUSED && m_bOpen && !IsAudioOnly()) {
            m_videoRect = LessBar(m_localRect, 33);
            Refresh(false);
        }
    });
    m_popupFrame->Adopt(this);
    SetCursor(wxNullCursor);
    if (m_bOpen && !IsAudioOnly()) m_videoRect = LessBar(m_localRect, kBarBand);
    RedrawMovieScreen();
    if (m_barCreated) {
        m_buttons[kAttach]->Show();
        m_buttons[kDetach]->Hide();
    }
}

void CMpegPlayer::Docking() {
    if (!m_popup) return;
    // The field is cleared first, so a nested call finds no frame to give back or destroy a second
    // time.
    players::PopupFrame* frame = m_popupFrame;
    m_popupFrame = nullptr;
    Hide();
    // The player must leave the frame before the frame is destroyed, because a wx window destroys
    // its children with itself.
    if (frame) frame->GiveBack(this, m_dockParent);
    InitButton();
    ShowButton(true);
    RedrawMovieScreen();
    // The host places the window on its page again.
    wxWindow::SetSize(0, 0, 0, 0);
    if (m_barCreated) {
        m_buttons[kAttach]->Hide();
        m_buttons[kDetach]->Show();
    }
    // Cleared only after the resize to nothing, so a size event delivered during it is still
    // handled as popped up.
    m_popup = 0;
    SetCursor(wxCursor(wxCURSOR_ARROW));
    // Last, and by Destroy rather than delete, because Docking can be running inside the frame's
    // own callback.
    if (frame) frame->Destroy();
}

void CMpegPlayer::OnMouseDown(wxMouseEvent& event) {
    // The press is consumed here, without Skip, and starts a drag of the whole frame; on the page
    // it passes on.
    if (m_popup && m_popupFrame) {
        // Dragged as by its caption.
        m_popupFrame->BeginDrag(this, ClientToScreen(event.GetPosition()));
        return;
    }
    event.Skip();
}

void CMpegPlayer::OnKeyUp(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE && m_popup) {
        Docking();
        return;
    }
    event.Skip();
}

void CMpegPlayer::OnMove(wxMoveEvent& event) { event.Skip(); }

void CMpegPlayer::OnCloseRequest(wxCloseEvent& event) {
    // A player on its page stays; a popped-up one goes back to its page.
    if (event.CanVeto()) event.Veto();
    if (m_popup) Docking();
}

void CMpegPlayer::FullScreen() {
    if (m_fullScreen) {
        LeaveFullScreen();
        return;
    }
    // Entering needs a playing movie with a picture and a graph, whose source size is read below.
    if (GetState() != PLAYER_PLAYING || IsAudioOnly() || !m_movie->Graph()) return;
    m_fullScreen = 1;
    // A window left from before is released first; otherwise its destructor would call
    // OnFullScreenLeave and clear the m_fullScreen just set.
    if (m_playerWnd) {
        CPlayerWnd* previous = m_playerWnd;
        m_playerWnd = nullptr;
        previous->ReleasePlayer();
        previous->Destroy();
    }
    m_playerWnd = new CPlayerWnd(this);
    const wxSize monitor = m_playerWnd->GetSize();
    int w = 0, h = 0;
    m_movie->Graph()->GetSourceSize(w, h);
    const players::FittedVideo fit = players::FitVideo(w, h, monitor.x, monitor.y);
    LogMessage("Best Resolution = monw:%d, monh:%d, w:%d, h:%d, bw:%f, bh:%f, bx:%d, by:%d", monitor.x, monitor.y, w, h,
               fit.width, fit.height, fit.x, fit.y);
    // The fitted size is cut to whole pixels, so 1439.9 becomes 1439. An empty fit gives an empty
    // rectangle.
    m_fullVideoRect = fit.Empty() ? wxRect()
                                  : wxRect(fit.x, fit.y, static_cast<int>(fit.width), static_cast<int>(fit.height));
    m_playerWnd->BackInit();
    m_playerWnd->Show();
    m_playerWnd->Raise();
    m_playerWnd->TakeKeys();
    Refresh(false);
}

void CMpegPlayer::LeaveFullScreen() {
    if (!m_fullScreen) return;
    // Cleared before the window is touched, so a nested call returns at once.
    m_fullScreen = 0;
    if (CPlayerWnd* window = m_playerWnd) {
        m_playerWnd = nullptr;
        window->ReleasePlayer();
        window->Destroy();
    }
    m_fullVideoRect = wxRect();
    // Size events were ignored in full screen, so the picture's place is computed afresh from
    // m_localRect.
    if (m_bOpen && !IsAudioOnly()) m_videoRect = LessBar(m_localRect, kBarBand);
    Refresh(false);
}

// Reached from the destructor of CPlayerWnd. With the pointer cleared, LeaveFullScreen restores
// the player's state and skips the release and Destroy.
void CMpegPlayer::OnFullScreenLeave() {
    // The full-screen window is going by itself: it is not destroyed again.
    m_playerWnd = nullptr;
    LeaveFullScreen();
}

CPlayerWnd::CPlayerWnd(CMpegPlayer* player)
    : players::FullScreenHost(player, [player] { player->LeaveFullScreen(); }), m_player(player) {
    // Tells wx that the paint handler covers the whole window, so no background is erased first,
    // which would flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CPlayerWnd::OnPaint, this);
}

CPlayerWnd::~CPlayerWnd() {
    // Leaves full screen explicitly: a toggle here could enter it again and delete this very
    // window while it is being destroyed.
    if (CMpegPlayer* player = m_player) {
        // Cleared before the call, so nothing reached from it can use the player through this
        // window.
        m_player = nullptr;
        player->OnFullScreenLeave();
    }
}

// Called before Destroy when the player itself ends full screen: with m_player null the destructor
// does not report back.
void CPlayerWnd::ReleasePlayer() {
    m_player = nullptr;
    Detach();
}

// Draws at once, outside a paint event; OnPaint fills the black again whenever the window is
// repainted.
void CPlayerWnd::BackInit() {
    wxClientDC dc(this);
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.SetPen(*wxBLACK_PEN);
    dc.DrawRectangle(GetClientRect());
}

void CPlayerWnd::OnPaint(wxPaintEvent&) {
    // A paint handler must create this context even if it draws nothing more, or the window stays
    // marked for repainting.
    wxPaintDC dc(this);
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.SetPen(*wxBLACK_PEN);
    dc.DrawRectangle(GetClientRect());
    // After ReleasePlayer the window may still be painted until it is gone; it then stays black.
    if (!m_player) return;
    wxGraphicsContext* gc = dc.GetGraphicsContext();
    auto* cr = gc ? static_cast<cairo_t*>(gc->GetNativeContext()) : nullptr;
    // The native context is taken as cairo's, as in wxGTK. Without a graphics context only the
    // black fill is drawn.
    if (cr) m_player->PaintVideoInto(cr, m_player->FullScreenVideoRect());
}
