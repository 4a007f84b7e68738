#pragma once
// CQTPlayer: the QuickTime player's window. It plays one movie (a file or an "http://"
// address) on a page of the reader with the controller bar under the picture, and can leave
// the page as a captioned popup, come back, and cover a monitor. The host makes the object,
// creates its window as a child of its view (two steps, like any wx window made with the
// default constructor and Create), gives it the page title and the movie and drives it.
#include <wx/weakref.h>
#include <wx/window.h>

#include <functional>
#include <memory>
#include <string>

#include "players/quicktime/qt_movie.h"
#include "players/window/player_windows.h"

namespace res {
class ResourceLibrary;
}
class wxMenu;

class CQTPlayer : public wxWindow, public CQTPlayerState, private qt::QtMovieWindow {
public:
    CQTPlayer();
    ~CQTPlayer() override;

    // Message boxes of the player (a failed CreateWin). Tests replace the handler; the
    // default shows a box.
    using MessageBoxHandler = std::function<void(const wxString& text)>;
    static void SetMessageBoxHandler(MessageBoxHandler handler);
    // Chooses from a menu in place of the user (tests): the chosen command id, 0 for none.
    // Unset, menus are shown and tracked.
    using MenuHandler = std::function<int(wxMenu& menu)>;
    static void SetMenuHandler(MenuHandler handler);
    // The library the player's strings and menu come from; "QuorvaneQTU" unless replaced.
    static std::shared_ptr<res::ResourceLibrary> Library();

    void SetWindowTitleInfo(const wxString& title, int logicalPage, int physicalPage);
    const wxString& Caption() const { return m_caption; }

    // The host's creation of the window, named "QTPlayerWnd".
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                long style = 0);
    // The same; a failure is shown in a box.
    bool CreateWin(const wxString& className, const wxString& caption, long style,
                   const wxRect& rect, wxWindow* parent, wxWindowID id);

    // A name beginning with "http://" opens as an address, any other as a file (UTF-8 path).
    int OpenMovie(const std::string& name);
    void Start();
    void Stop();
    void Pause();
    void GoToBegin();
    void GoToEnd();
    int IsPlaying() const;
    void CloseMovie();
    long GetMoviePos() const;
    void SetMoviePos(long ms);

    void SetPopupMode(int popup) { m_popup = popup; }
    int IsPopupMode() const override { return m_popup; }
    int IsFullscreen() const override { return m_fullScreen; }
    int FocusedAfterPopup() const { return m_focusedAfterPopup; }
    void SetFocusedAfterPopup(int focused) { m_focusedAfterPopup = focused; }

    void PopUp();
    void Docking();
    void ToggleFullScreen();
    void OnTogglePopup();
    // The player's messages and commands; true when handled.
    bool WindowProc(unsigned message);
    bool OnCommand(int id);

    CQTHostedMovie* Movie() const { return m_movie.get(); }
    players::PopupFrame* PopupFrameWindow() const { return m_popupFrame; }
    wxWindow* FullScreenHostWindow() const { return m_fullScreenHost; }
    // The context menu as it is about to open (tests look at it before it is tracked).
    std::unique_ptr<wxMenu> BuildContextMenu() const;
    std::string LibraryString(int id) const override;

private:
    // The movie's window.
    void InvalidateRect(const qt::QtRect& rect) override;
    qt::QtRect ClientRect() const override;
    int FrameHeight() const override { return 0; }
    int MenuHeight() const override { return 0; }
    int CaptionHeight() const override { return 0; }
    void PostPlayerMessage(unsigned message) override;
    int TrackTextMenu(const std::vector<std::string>& items) override;

    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnMouse(wxMouseEvent& event);
    void OnKey(wxKeyEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);
    void OnMenu(wxCommandEvent& event);
    void PaintController(wxDC& dc);
    void EnterFullScreen();
    void LeaveFullScreen();
    void OnPopupClose();

    int m_focusedAfterPopup = 0;
    wxString m_caption;
    int m_popup = 0;
    std::unique_ptr<CQTHostedMovie> m_movie;
    // Windows of the host may go while the player is away from them.
    wxWeakRef<wxWindow> m_savedParent;
    int m_fullScreen = 0;
    wxRect m_savedRect;
    players::FullScreenHost* m_fullScreenHost = nullptr;

    players::PopupFrame* m_popupFrame = nullptr;
    wxWeakRef<wxWindow> m_dockParent;
    wxWeakRef<wxWindow> m_hiddenMain;
    bool m_created = false;
};
