/*
 * Shows a movie in a wx window, paints the picture and the controller bar itself, and moves that
 * window between the page, a popup frame and a full-screen host. Pointer events go through OnMouse
 * to the hosted movie, and messages posted by PostPlayerMessage reach WindowProc; context menu
 * choices reach OnCommand, and both end in the same mode methods. m_popup and m_fullScreen select
 * the branch there, while the saved parents and rectangle lead back. The movie is attached to the
 * window once Create succeeds, and entering a mode notes the old parent and place before the
 * window is moved.
 */
#include "players/quicktime/qt_player_wnd.h"

#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>

#include <cerrno>
#include <mutex>

#include "players/common/player_log.h"
#include "players/window/fit_rule.h"
#include "res/menu_resource.h"
#include "res/resource_library.h"

namespace {

// The handler lives in a function-local static, so it is built on first use and can be set before
// any player exists. An empty handler means the real box is shown.
CQTPlayer::MessageBoxHandler& BoxHandler() {
    static CQTPlayer::MessageBoxHandler handler;
    return handler;
}

CQTPlayer::MenuHandler& MenuHook() {
    static CQTPlayer::MenuHandler handler;
    return handler;
}

const wxColour kBarFace(0xD4, 0xD0, 0xC8);
const wxColour kBarGlyph(0x20, 0x20, 0x20);
const wxColour kBarTrack(0x80, 0x80, 0x80);

wxRect ToWx(const qt::QtRect& r) { return wxRect(r.left, r.top, r.Width(), r.Height()); }

// The frame's pixels (B, G, R, x) as an image.
wxImage FrameImage(const movie::VideoFrame& frame) {
    // The false leaves the new image uncleared, which is fine because the loops below write every
    // pixel.
    wxImage image(frame.width, frame.height, false);
    unsigned char* out = image.GetData();
    const uint8_t* pixels = frame.pixels.get();
    for (int y = 0; y < frame.height; ++y) {
        // Rows are found by the stride, not by width * 4, because a row may carry padding at its
        // end. The cast keeps the product from being computed in int.
        const uint8_t* row = pixels + static_cast<size_t>(y) * frame.stride;
        for (int x = 0; x < frame.width; ++x, out += 3) {
            // wxImage wants R, G, B in three bytes, so the source bytes are taken in reverse and
            // the fourth is dropped.
            out[0] = row[x * 4 + 2];
            out[1] = row[x * 4 + 1];
            out[2] = row[x * 4 + 0];
        }
    }
    return image;
}

// wx menu items take ids below 0x7FFF: the player's commands (40001, 40002) are given to its
// menu items as small stand-ins and taken back from them.
constexpr int kCommandBase = 40000;
// 40001 becomes 1 and 40002 becomes 2; an id outside 40001 to 40099 passes unchanged.
// CommandForWxId is the exact inverse for 1 to 99, so the two ranges have to be changed together.
int WxIdForCommand(int command) {
    return command > kCommandBase && command < kCommandBase + 100 ? command - kCommandBase
                                                                  : command;
}
int CommandForWxId(int id) { return id > 0 && id < 100 ? id + kCommandBase : id; }

// Copies one level of the popup: an item that is neither a separator nor a command, such as a
// nested popup, is left out.
void AppendCommands(wxMenu* menu, const res::MenuItem& popup) {
    for (const res::MenuItem& item : popup.items) {
        if (item.kind == res::MenuItem::Kind::Separator)
            menu->AppendSeparator();
        else if (item.kind == res::MenuItem::Kind::Command)
            menu->Append(WxIdForCommand(item.id), wxString::FromUTF8(item.label));
    }
}

}  // namespace

void CQTPlayer::SetMessageBoxHandler(MessageBoxHandler handler) {
    BoxHandler() = std::move(handler);
}
void CQTPlayer::SetMenuHandler(MenuHandler handler) { MenuHook() = std::move(handler); }

std::shared_ptr<res::ResourceLibrary> CQTPlayer::Library() {
    static std::once_flag once;
    static std::shared_ptr<res::ResourceLibrary> library;
    // The load is tried once per process and its result kept, even a null one, so a missing
    // library is logged a single time and callers have to test the pointer.
    std::call_once(once, [] {
        library = res::ResourceLibrary::Load("QuorvaneQTU");
        if (!library)
            LogMessage("QTPlayer: the library QuorvaneQTU is missing; its menus stay empty");
    });
    return library;
}

CQTPlayer::CQTPlayer() : m_movie(std::make_unique<CQTHostedMovie>()) {
    m_movie->SetOwner(this);
    // OnPaint draws through wxAutoBufferedPaintDC, which requires this style; it also stops the
    // system from erasing the background first, which would flicker. It is set here, ahead of the
    // window's creation in Create.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CQTPlayer::OnPaint, this);
    Bind(wxEVT_SIZE, &CQTPlayer::OnSize, this);
    Bind(wxEVT_LEFT_DOWN, &CQTPlayer::OnMouse, this);
    Bind(wxEVT_LEFT_DCLICK, &CQTPlayer::OnMouse, this);
    Bind(wxEVT_LEFT_UP, &CQTPlayer::OnMouse, this);
    Bind(wxEVT_MOTION, &CQTPlayer::OnMouse, this);
    Bind(wxEVT_RIGHT_DOWN, &CQTPlayer::OnMouse, this);
    // The player uses no key but Esc in full screen: key presses go on to the page it stands
    // on, and go no further elsewhere.
    Bind(wxEVT_KEY_DOWN, &CQTPlayer::OnKey, this);
    Bind(wxEVT_KEY_UP, &CQTPlayer::OnKey, this);
    Bind(wxEVT_CHAR, &CQTPlayer::OnKey, this);
    Bind(wxEVT_CHAR_HOOK, &CQTPlayer::OnKey, this);
    Bind(wxEVT_CONTEXT_MENU, &CQTPlayer::OnContextMenu, this);
    Bind(wxEVT_MENU, &CQTPlayer::OnMenu, this);
}

// The movie is stopped and detached before anything else, while this object can still answer its
// calls as its window. The main window is shown again next, since a player destroyed in full
// screen would otherwise leave it hidden.
CQTPlayer::~CQTPlayer() {
    if (m_movie) {
        m_movie->StopMovie();
        m_movie->Detach();
        m_movie.reset();
    }
    if (m_hiddenMain) players::ShowMainAgain(m_hiddenMain);
    // Windows the player moved into go with it, unless they are going already (the player is
    // then destroyed as their child).
    if (m_fullScreenHost && !m_fullScreenHost->IsBeingDeleted()) {
        m_fullScreenHost->Detach();
        m_fullScreenHost->Destroy();
    }
    if (m_popupFrame && !m_popupFrame->IsBeingDeleted()) m_popupFrame->Destroy();
}

void CQTPlayer::SetWindowTitleInfo(const wxString& title, int logicalPage, int physicalPage) {
    m_caption = players::PopupCaption(title, logicalPage, physicalPage);
}

bool CQTPlayer::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                       long style) {
    // A second call is refused, but m_created is set after success alone, so a failed creation can
    // be tried again. The full repaint style is needed because the bar and the picture are laid
    // out anew for each size.
    if (!parent || m_created) return false;
    if (!wxWindow::Create(parent, id, pos, size, style | wxFULL_REPAINT_ON_RESIZE, "QTPlayerWnd"))
        return false;
    m_created = true;
    SetCursor(wxCursor(wxCURSOR_ARROW));
    if (m_movie) m_movie->Attach(this);
    return true;
}

bool CQTPlayer::CreateWin(const wxString&, const wxString&, long style, const wxRect& rect,
                          wxWindow* parent, wxWindowID id) {
    // Cleared so that an error left by earlier, unrelated calls is not reported. When creation
    // fails without setting errno, as with a null parent, EINVAL stands in for it.
    errno = 0;
    if (Create(parent, id, rect.GetPosition(), rect.GetSize(), style)) return true;
    const int err = errno ? errno : EINVAL;
    const wxString text = wxString::Format("QTPlayer CreateWin Err = %d\n", err);
    LogMessage("%s", text.utf8_str().data());
    if (BoxHandler())
        BoxHandler()(text);
    else
        wxMessageBox(text);
    return false;
}

int CQTPlayer::OpenMovie(const std::string& name) {
    if (!m_movie) return 0;
    // Only a name that begins with the scheme is an address; OpenURL opens anything else as
    // a file.
    return m_movie->OpenURL(name);
}

void CQTPlayer::Start() {
    if (!m_movie) return;
    m_movie->Start();
    m_movie->MovieChanged();
}

// Unlike Pause, which keeps the position, this rewinds; the movie is halted first so that it does
// not run on from the beginning.
void CQTPlayer::Stop() {
    if (!m_movie) return;
    m_movie->StopMovie();
    m_movie->GoToBeginning();
    m_movie->MovieChanged();
}

void CQTPlayer::Pause() {
    if (!m_movie) return;
    m_movie->StopMovie();
    m_movie->MovieChanged();
}

void CQTPlayer::GoToBegin() {
    if (!m_movie) return;
    m_movie->GoToBeginning();
    m_movie->MovieChanged();
}

void CQTPlayer::GoToEnd() {
    if (!m_movie) return;
    m_movie->GoToEnd();
    m_movie->MovieChanged();
}

int CQTPlayer::IsPlaying() const { return m_movie && m_movie->IsPlaying() ? 1 : 0; }

void CQTPlayer::CloseMovie() {
    if (m_movie) m_movie->Close();
}

long CQTPlayer::GetMoviePos() const { return m_movie ? static_cast<long>(m_movie->TimeMs()) : 0; }

void CQTPlayer::SetMoviePos(long ms) {
    if (!m_movie) return;
    m_movie->SetTimeMs(ms);
    m_movie->MovieChanged();
}

// For example, id 3 is looked up as 40063 first and then as 3 in the player's library. When
// neither has it the result is an empty string.
std::string CQTPlayer::LibraryString(int id) const {
    // The menu's words come in the reader's language (its library holds them at 40060 plus
    // the player's own id); the player's library keeps them for a process without one.
    std::string shown = res::LoadString(40060 + id);
    if (!shown.empty()) return shown;
    std::shared_ptr<res::ResourceLibrary> library = Library();
    std::optional<std::string> text = library ? library->String(id) : std::nullopt;
    return text ? *text : std::string();
}

// ---- the movie's window

void CQTPlayer::InvalidateRect(const qt::QtRect& rect) { RefreshRect(ToWx(rect), false); }

qt::QtRect CQTPlayer::ClientRect() const {
    const wxSize size = GetClientSize();
    return {0, 0, size.x, size.y};
}

// The message runs later from the event loop, not inside the caller. A mode change reparents this
// window and may destroy its host, which must not happen while a mouse event is still being
// handled. wx drops the pending call if the player is destroyed first.
void CQTPlayer::PostPlayerMessage(unsigned message) {
    CallAfter([this, message] { WindowProc(message); });
}

// Item ids are positions counted from 1, the numbering qt::ControllerMenuMessage expects. A
// dismissed menu yields a negative id, and that or any other value outside the list is turned into
// 0.
int CQTPlayer::TrackTextMenu(const std::vector<std::string>& items) {
    wxMenu menu;
    for (size_t i = 0; i < items.size(); ++i)
        menu.Append(static_cast<int>(i + 1), wxString::FromUTF8(items[i]));
    const int chosen = MenuHook() ? MenuHook()(menu) : GetPopupMenuSelectionFromUser(menu);
    return chosen > 0 && chosen <= static_cast<int>(items.size()) ? chosen : 0;
}

// ---- messages and commands

bool CQTPlayer::WindowProc(unsigned message) {
    switch (qt::ActionForMessage(message)) {
        case qt::PlayerAction::ToggleFullScreen:
            ToggleFullScreen();
            return true;
        case qt::PlayerAction::PopUp:
            PopUp();
            return true;
        case qt::PlayerAction::Docking:
            Docking();
            return true;
        default:
            return false;
    }
}

bool CQTPlayer::OnCommand(int id) {
    switch (qt::ActionForCommand(id)) {
        case qt::PlayerAction::ToggleFullScreen:
            ToggleFullScreen();
            return true;
        case qt::PlayerAction::TogglePopup:
            OnTogglePopup();
            return true;
        default:
            return false;
    }
}

// Decides by m_popup, not by the frame pointer, so SetPopupMode influences which way this goes.
void CQTPlayer::OnTogglePopup() {
    if (!m_movie) return;
    if (m_popup)
        Docking();
    else
        PopUp();
}

// ---- modes

void CQTPlayer::PopUp() {
    // Full screen has to be left before popping up; a second popup is refused too, as it would
    // overwrite m_dockParent with the frame's own window.
    if (!m_movie || m_popupFrame || m_fullScreen) return;
    // Over the item's place on the page.
    const wxPoint at = GetScreenPosition();
    Hide();
    m_popup = 1;
    // Read before Adopt, which takes the window away from this parent; Docking needs it for the
    // way back.
    m_dockParent = GetParent();
    wxSize size = GetSize();
    // Docking leaves the window with no size, so a popup opened before the page sizes it again
    // arrives here. OnSize ignores empty sizes, hence the controller still has its last usable
    // bounds; without those, 320 by 240 is taken.
    if (size.x <= 0 || size.y <= 0) {
        const qt::QtRect bounds = m_movie->GetController().bounds;
        size = bounds.Empty() ? wxSize(320, 240) : wxSize(bounds.Width(), bounds.Height());
    }
    m_popupFrame = new players::PopupFrame(m_caption, wxRect(at, size), true, [this] { OnPopupClose(); });
    m_popupFrame->Adopt(this);
    m_popupFrame->Move(at);
    SetFocus();
    m_focusedAfterPopup = 1;
}

void CQTPlayer::OnPopupClose() {
    if (m_popup) Docking();
}

// Brings the player back from the popup to the parent noted in PopUp. The focus flag is cleared
// even when there is no popup to leave.
void CQTPlayer::Docking() {
    m_focusedAfterPopup = 0;
    if (!m_movie || !m_popupFrame) return;
    // Must come while m_popup is still set, because LeaveFullScreen uses it to choose between
    // restoring the popup frame and restoring the page.
    if (m_fullScreen) LeaveFullScreen();
    Hide();
    m_popup = 0;
    players::PopupFrame* frame = m_popupFrame;
    // Both m_popup and the pointer are cleared before the frame is touched, so a close callback
    // arriving during the teardown finds nothing to dock. The player is handed back before
    // Destroy, since wx destroys a window's children with it.
    m_popupFrame = nullptr;
    frame->GiveBack(this, m_dockParent.get());
    frame->Destroy();
    // The player returns to the page with no size and shows nothing until it is given one.
    SetSize(0, 0, 0, 0);
    Show();
}

void CQTPlayer::ToggleFullScreen() {
    if (!m_movie) return;
    if (m_fullScreen)
        LeaveFullScreen();
    else
        EnterFullScreen();
}

// A popup is enlarged in place and stays the player's parent; a player on the page is moved into a
// new full-screen host instead. m_savedRect therefore holds the frame's screen rectangle in the
// first case and a rectangle relative to the page in the second.
void CQTPlayer::EnterFullScreen() {
    m_fullScreen = 1;
    if (m_popup && m_popupFrame) {
        // The popup itself covers its monitor, without its frame and above the others.
        m_savedParent = nullptr;
        m_savedRect = m_popupFrame->GetRect();
        m_popupFrame->ShowFullScreen(true, wxFULLSCREEN_ALL);
        SetFocus();
        return;
    }
    m_savedParent = GetParent();
    // Kept in the parent's coordinates: the main window may come back elsewhere on the screen.
    m_savedRect = GetRect();
    wxWindow* main =
        m_savedParent ? wxGetTopLevelParent(m_savedParent.get()) : wxTheApp->GetTopWindow();
    // Besides the player's own menus, Esc leaves.
    wxWeakRef<CQTPlayer> self(this);
    // The callback holds a weak reference, so it does nothing if the host calls it after the
    // player has gone.
    m_fullScreenHost = new players::FullScreenHost(
        main ? main : this,
        [self] {
            if (self && self->m_fullScreen) self->LeaveFullScreen();
        },
        true);
    Reparent(m_fullScreenHost);
    m_fullScreenHost->Show();
    m_fullScreenHost->Raise();
    SetSize(m_fullScreenHost->GetClientSize());
    Move(0, 0);
    Show();
    if (main && main != m_fullScreenHost) {
        main->Hide();
        // Remembered weakly so that LeaveFullScreen or the destructor can show it again, and only
        // if it still exists.
        m_hiddenMain = main;
    }
    SetFocus();
}

// Undoes EnterFullScreen by the same test of m_popup. The flag is cleared first, so an Esc still
// pending finds the mode already left and does nothing.
void CQTPlayer::LeaveFullScreen() {
    m_fullScreen = 0;
    if (m_popup && m_popupFrame) {
        m_popupFrame->ShowFullScreen(false);
        m_popupFrame->SetSize(m_savedRect);
    } else {
        wxWindow* parent = m_savedParent.get();
        // The player has to move out before the host is destroyed, or it would be destroyed as the
        // host's child. The saved rectangle is applied after this, as it is in the parent's
        // coordinates.
        if (parent) Reparent(parent);
        if (m_fullScreenHost) {
            m_fullScreenHost->Destroy();
            m_fullScreenHost = nullptr;
        }
        SetSize(m_savedRect);
    }
    m_savedParent = nullptr;
    if (m_hiddenMain) {
        players::ShowMainAgain(m_hiddenMain);
        m_hiddenMain = nullptr;
    }
    SetFocus();
}

// ---- window handling

void CQTPlayer::OnSize(wxSizeEvent& event) {
    event.Skip();
    const wxSize size = GetClientSize();
    // Empty sizes are skipped so that the controller keeps its last usable bounds, which PopUp
    // falls back on after Docking.
    if (m_movie && size.x > 0 && size.y > 0) m_movie->SetControllerBounds({0, 0, size.x, size.y});
}

void CQTPlayer::OnMouse(wxMouseEvent& event) {
    // The controller sees every pointer event first, then the window's own handling.
    if (m_movie) {
        qt::MovieEvent e;
        e.x = event.GetX();
        e.y = event.GetY();
        // wx reports the second press of a quick pair as a double click in place of a button down;
        // treated otherwise, that press would be lost to the bar.
        if (event.GetEventType() == wxEVT_LEFT_DOWN || event.GetEventType() == wxEVT_LEFT_DCLICK)
            e.kind = qt::MovieEvent::Kind::LeftDown;
        else if (event.GetEventType() == wxEVT_LEFT_UP)
            e.kind = qt::MovieEvent::Kind::LeftUp;
        else if (event.GetEventType() == wxEVT_MOTION)
            e.kind = qt::MovieEvent::Kind::Motion;
        m_movie->DispatchEvent(e);
        // The capture follows the controller's dragging state, so a drag of the slider goes on
        // when the pointer leaves the window. HasCapture keeps the calls paired: wx asserts on
        // releasing a mouse that is not captured.
        const bool dragging = m_movie && m_movie->GetController().dragging;
        if (dragging && !HasCapture())
            CaptureMouse();
        else if (!dragging && HasCapture())
            ReleaseMouse();
    }
    if (event.ButtonDown()) SetFocus();
    event.Skip();
}

// The char hook arrives before the key press, and the press follows only if the hook is skipped.
// In the popup and in full screen it is not, so keys end there. Key-up and char events match no
// branch and are consumed as well.
void CQTPlayer::OnKey(wxKeyEvent& event) {
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_CHAR_HOOK) {
        // Esc leaves full screen, from the page's host or from the popup covering the monitor.
        if (event.GetKeyCode() == WXK_ESCAPE && m_fullScreen) {
            // Leaving is put off because it destroys the host this key event may still be passing
            // through. The mode is tested again, as it may have ended in the meantime.
            CallAfter([this] {
                if (m_fullScreen) LeaveFullScreen();
            });
            return;
        }
        // On to the key press, which the page takes.
        if (!m_fullScreen && !m_popup) event.Skip();
        return;
    }
    if (type == wxEVT_KEY_DOWN && !m_fullScreen) players::PassKeyToPage(this, event);
}

// Built afresh for each opening, so the submenu and labels fit the current mode. When the library
// or the submenu is missing the result is an empty menu, not null, and OnContextMenu then shows
// nothing.
std::unique_ptr<wxMenu> CQTPlayer::BuildContextMenu() const {
    auto menu = std::make_unique<wxMenu>();
    std::shared_ptr<res::ResourceLibrary> library = Library();
    std::optional<res::MenuItem> loaded =
        library ? res::LoadMenu(*library, qt::kPlayerMenu) : std::nullopt;
    const size_t index = static_cast<size_t>(qt::ContextSubmenu(m_fullScreen != 0));
    if (!loaded || loaded->items.size() <= index ||
        loaded->items[index].kind != res::MenuItem::Kind::Popup) {
        LogMessage("QTPlayer: menu %d is missing", qt::kPlayerMenu);
        return menu;
    }
    AppendCommands(menu.get(), loaded->items[index]);
    // Both commands say what they do in the reader's language (the menu's own words are the
    // player library's).
    if (wxMenuItem* toggle = menu->FindItem(WxIdForCommand(qt::ID_QT_TOGGLE_POPUP)))
        toggle->SetItemLabel(
            wxString::FromUTF8(LibraryString(qt::TogglePopupTextString(m_popup != 0))));
    if (wxMenuItem* toggle = menu->FindItem(WxIdForCommand(qt::ID_QT_TOGGLE_FULLSCREEN)))
        toggle->SetItemLabel(
            wxString::FromUTF8(LibraryString(qt::ToggleFullScreenTextString(m_fullScreen != 0))));
    return menu;
}

// A handler's answer is a command id such as 40001 and goes straight to OnCommand, whereas a
// choice in the shown menu comes back through OnMenu with its small id. PopupMenu returns after
// the menu is closed, so the local pointer lives long enough.
void CQTPlayer::OnContextMenu(wxContextMenuEvent&) {
    std::unique_ptr<wxMenu> menu = BuildContextMenu();
    if (!menu->GetMenuItemCount()) return;
    if (MenuHook()) {
        const int chosen = MenuHook()(*menu);
        if (chosen > 0) OnCommand(chosen);
        return;
    }
    PopupMenu(menu.get());
}

void CQTPlayer::OnMenu(wxCommandEvent& event) {
    // Ids the player does not know are skipped, which lets them travel on to the parent windows.
    if (!OnCommand(CommandForWxId(event.GetId()))) event.Skip();
}

void CQTPlayer::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    if (!m_movie || !m_movie->HasController()) return;
    const qt::BarLayout layout = m_movie->Layout();
    const movie::VideoFrame frame = m_movie->CurrentFrame();
    if (frame.pixels && frame.width > 0 && frame.height > 0 && !layout.movie.Empty()) {
        const players::FittedVideo fit = players::FitVideo(
            frame.width, frame.height, layout.movie.Width(), layout.movie.Height());
        if (!fit.Empty()) {
            // The frame is drawn at its own size and scaled by the drawing layer.
            const wxBitmap bitmap(FrameImage(frame));
            // The user scale applies to positions as well as to the bitmap, so the target point is
            // divided by it: at a scale of 0.5 a picture due at x = 10 is drawn at 20. The scale
            // then goes back to 1 because the bar is drawn in window pixels.
            const double sx = fit.width / frame.width, sy = fit.height / frame.height;
            dc.SetUserScale(sx, sy);
            dc.DrawBitmap(bitmap, wxRound((layout.movie.left + fit.x) / sx),
                          wxRound((layout.movie.top + fit.y) / sy));
            dc.SetUserScale(1.0, 1.0);
        }
    }
    PaintController(dc);
}

void CQTPlayer::PaintController(wxDC& dc) {
    const qt::BarLayout l = m_movie->Layout();
    if (l.bar.Empty()) return;
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(kBarFace));
    dc.DrawRectangle(ToWx(l.bar));
    dc.SetBrush(wxBrush(kBarGlyph));
    // A quarter of the height is cut from each side: a 20 by 20 button leaves a 10 by 10 glyph.
    // While playing, that holds two bars of 3 pixels, the second ending at the right edge; the + 1
    // is there because GetRight is the last pixel inside.
    const wxRect play = ToWx(l.play).Deflate(l.play.Height() / 4);
    if (m_movie->IsPlaying()) {
        const int bar = std::max(2, play.width / 3);
        dc.DrawRectangle(play.x, play.y, bar, play.height);
        dc.DrawRectangle(play.GetRight() - bar + 1, play.y, bar, play.height);
    } else {
        const wxPoint triangle[] = {play.GetTopLeft(), play.GetBottomLeft(),
                                    wxPoint(play.GetRight(), play.y + play.height / 2)};
        dc.DrawPolygon(3, triangle);
    }
    const wxRect menu = ToWx(l.menu).Deflate(l.menu.Height() / 4);
    const wxPoint arrow[] = {menu.GetTopLeft(), menu.GetTopRight(),
                             wxPoint(menu.x + menu.width / 2, menu.GetBottom())};
    dc.DrawPolygon(3, arrow);
    // In a narrow window the track has no width, and neither track nor thumb is drawn.
    if (l.slider.Width() > 0) {
        const int mid = l.slider.top + l.slider.Height() / 2;
        dc.SetBrush(wxBrush(kBarTrack));
        dc.DrawRectangle(l.slider.left, mid - 1, l.slider.Width(), 3);
        const int thumb = qt::SliderThumbX(l, m_movie->TimeMs(), m_movie->DurationMs());
        dc.SetBrush(wxBrush(kBarGlyph));
        // The thumb is 6 pixels wide and centred on the computed x, so at either end it reaches 3
        // pixels past the track, within the 4-pixel gap beside the buttons.
        dc.DrawRectangle(thumb - 3, l.slider.top + 3, 6, l.slider.Height() - 6);
    }
}
