#pragma once
// CMainFrame: the reader's main window. A borderless frame that draws its own thin border
// (whose edges and top band start the window manager's resize and move), a strip of six
// caption buttons hung at its top-left corner, the document container with two side panels
// at its right, four slots for the floating bars, full screen, its own maximise on the
// monitor it stands on, the hand-over channel and the orderly close.
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <array>
#include <initializer_list>
#include <utility>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ipc.h"
#include "reader/shell/frame/frame_layout.h"
#include "reader/shell/app/recent_files.h"
#include "reader/records/settings.h"
#include "reader/records/toolbar_state.h"
#include "reader/records/view_mode_rules.h"

class CSearchBar;
class CFindInFilesDlg;
class CFolderListBar;
class IViewerDocument;
class C2DViewerDoc;
class CCaptionButtonWnd;
class CCaptionStripWnd;
class CChildFrame;
class CTipDlg;
class CNoticePopupDlg;
class CMDIClientWnd;
class CNoteWnd;
class CReaderMessageEvent;

// Command ids of the frame.
constexpr int ID_VIEW_FULLSCREEN = 32791;
constexpr int ID_FOLDER_LIST = 32777;
constexpr int ID_SEARCH_BAR = 32811;
constexpr int ID_CAPTION_MENU = 32892;
constexpr int ID_CAPTION_COLLAPSE = 32896;
constexpr int ID_WINDOW_MENU = 39999;
constexpr int ID_FILE_CLOSE = 57602;
constexpr int ID_NEXT_DOCUMENT = 32853;
constexpr int ID_EDIT_COPY = 57634;
constexpr int ID_EDIT_SELECT_ALL = 57642;
constexpr int ID_FILE_MRU_FIRST = ID_FILE_MRU_FILE1;
constexpr int ID_FILE_MRU_LAST = 57631;
constexpr unsigned WM_EXIT_FULLSCREEN = 1129;

class CMainFrame : public wxFrame, public IWindowStateSource {
public:
    // The four floating bars, in the order their places are stored.
    enum BarSlot { kMainToolBar = 0, kPageToolBar, kViewModeToolBar, kPageSlider };
    // The caption buttons, in stacking order.
    enum Caption { kCapMenu = 0, kCapCollapse, kCapMaxRestore, kCapExit, kCapWindows, kCapCloseDoc, kCapCount };

    CMainFrame(const RECT& startRect);
    ~CMainFrame() override;

    // Starts listening for hand-overs (the window class's registration).
    bool RegisterChannel();
    CMDIClientWnd* GetClient() const { return m_pClient; }
    // The frame's own place and caption pictures at start. The caption strip and the bars
    // come with them when `stripNow` (a minimised frame, which paints only when restored),
    // else once the frame has painted.
    void PlaceAtStart(bool stripNow);
    // A start that opens something holds the caption strip and the bars back while it opens
    // (made meanwhile, they would take the loading window's time and could be stacked over
    // it or its box), and releases them once the open has ended: they come after the
    // book's first picture then, or at once when no view opened.
    void HoldStartWindows();
    void ReleaseStartWindows();
    // The frame has closed (its windows are going); it is deleted at the next idle time.
    bool IsClosed() const { return m_bClosed; }
    // The caption strip, the floating bars, the notice popup and the start-up tip, once the
    // frame has painted; later calls do nothing.
    void ShowStartWindows();
    // The document container's first paint: the frame stands on the screen, and the start
    // windows come now, the main toolbar with them.
    void OnFirstPaint();
    // WM_COPYDATA; returns the answer for the sender.
    int64_t OnCopyData(uint64_t dwData, const std::vector<uint8_t>& data);
    void OnUpdaterQuit();
    // WM_START_UPDATER: after the countdown (however it ends) the updater of the installation
    // folder starts, then the reader ends; when it cannot start the reader stays.
    void OnStartUpdater();
    // WM_WEBREADFAILED from the library: one box per open document on that object; nothing
    // for a document closed meanwhile.
    void OnWebReadFailed(const void* object);
    // `force`: the close cannot be vetoed (a termination signal).
    void OnAppExit(bool force = false);
    // The hand-over of the open documents to the 3D reader and its end (main_frame_handover.cpp).
    void OnSwitchTo3D();
    void OnHandoverDone(uint64_t wParam, int64_t lParam);

    // Full screen (needs an active document) and back.
    void OnToggleFullScreen();
    void OnExitFullScreen();
    bool IsFullScreenMode() const { return m_bFullScreen; }
    // Our own maximise: the work area of the monitor the frame stands on.
    void MaximiseOnOwnMonitor();
    void RestoreFromOwnMaximise();
    bool IsOwnMaximised() const { return m_bMaximised; }
    void OnMaximizeRestore();

    void HideSearchBar(bool hide);
    // Shows the search panel and searches `doc` for `text`.
    void SearchText(IViewerDocument* doc, const std::string& text);
    // Null until the search panel is first shown.
    CSearchBar* SearchPanel() const { return m_pSearchBar; }
    void ShowFolderList(bool hide);
    void LayoutClient();
    void RefreshSidePanels();
    wxWindow* SearchBar() const;
    wxWindow* FolderList() const;
    bool SearchBarShown() const;

    // The floating bars' windows, set by the bars when they are made (null: empty slot).
    void SetBar(BarSlot slot, wxWindow* bar) { m_bars[slot] = bar; }
    wxWindow* Bar(BarSlot slot) const { return m_bars[slot]; }
    // The start places of the bars from the stored ones (done once at creation, and again
    // when a bar arrives later).
    BarPlaces StartBarPlaces() const;
    // The floating bars follow the frame's size and place (see FollowFrame): called with the
    // frame's rectangle wherever the caption strip is placed, once the bars exist.
    void MoveBarsWithFrame(const wxRect& frame);
    // The floating toolbars over a frame standing at `frame` (screen): each wraps into rows
    // when the frame is narrower than its row and unwraps once it has room, none sticks out
    // sideways, and bars that came over each other are moved apart.
    void KeepBarsInFrame(const wxRect& frame);
    // One toolbar's rows for a frame `frameWidth` wide (nothing for the page slider).
    void WrapBarToFrame(int slot, int frameWidth);
    void SetBarsAlpha(int alpha);
    int BarsAlpha() const { return m_nBarsAlpha; }
    // The notice popup on the frame's bottom-left corner: made and shown, or raised when it
    // is already made.
    void ShowNoticePopup();
    CNoticePopupDlg* NoticePopup() const { return m_pNoticePopup; }

    void UpdateCaptionButtons();
    CCaptionButtonWnd* CaptionButton(int i) const { return m_captions[i]; }
    bool CaptionExpanded() const { return m_bCaptionExpanded; }
    void ToggleCaption();
    void StackCaptionButtons();
    // Stacks the caption buttons beside the frame standing at (x, y) on the screen.
    void StackCaptionButtonsAt(int x, int y);

    // The open-documents menu: the lowest free id of 20001..20999 for each open document.
    int AddOpenDocMenuItem(const std::string& name);
    void RemoveOpenDocMenuItem(int id);
    // Fills the recent-documents menus (ids 57616 up) from the application's list.
    void UpdateRecentFilesMenu();
    wxMenu* NoDocumentMenu() const { return m_pNoDocMenu.get(); }
    wxMenu* DocumentMenu() const { return m_pDocMenu.get(); }
    wxMenu* OpenDocumentsMenu() const { return m_pOpenDocsMenu.get(); }

    CNoteWnd* Note() const { return m_pNote; }
    // The start-up tip (made at start while field 14 of the view-mode settings is set).
    CTipDlg* TipDialog() const { return m_pTipDlg; }
    // The border's width now (none while maximised or full screen).
    int BorderWidth() const;

    // --- commands, menus and bars that follow the active document (main_frame_commands.cpp) ---
    C2DViewerDoc* ActiveDocument() const;
    CChildFrame* ActiveChildFrame() const;
    // The active document's view for its view mode (the one the bars' keys and zoom reach).
    wxWindow* ActiveModeView() const;
    // The toolbars' states; the toolbar windows draw them.
    FrameToolBarStates& ToolBars() { return m_toolbars; }
    // A document's frame became active: its plan applied to the bars and menus.
    void ApplyActivation(C2DViewerDoc* doc, int mode, const ActivationPlan& plan);
    void CheckViewModeMenu(int command);
    void UpdateMenusForViewMode(int mode, bool pageView);
    void UpdateNavigationTexts(int mode, bool rightToLeft);
    // Radio checks of the placement submenu: fit 0..2, alignment 0..2, -1 leaves a group.
    void CheckPlacementMenu(int fit, int alignment);
    void UpdatePointerModeUI(int mode, C2DViewerDoc* doc);
    void SetAnnotationTool(int tool);
    void ClearAnnotationTool(C2DViewerDoc* doc);
    void SetCaptureMode(bool on, C2DViewerDoc* doc);
    void ResetReflowCapture(C2DViewerDoc* doc);
    void RestorePointerMode(int mode);
    // Runs a command of the frame's table after the current event (Ctrl+A of a view).
    void PostCommand(int id);
    // The page slider counting screen pages of the paginated reflow view (1-based current).
    void ShowSliderScreenPages(int count, int current);
    void RebuildSliderMarkers();
    void RestoreAnnotationTool(int tool);
    void EnableReflowCommands(bool enable);
    void SelectPenWidth(int width);
    // The page and view-mode toolbars follow fields 10 and 11 while documents are open.
    void UpdateDocumentBars();
    // Shows or hides a bar (its window when it has one) and keeps its state.
    void ShowBar(BarSlot slot, bool show);
    bool IsBarShown(BarSlot slot) const { return m_barShown[slot]; }
    int GetMouseMode() const { return m_nMouseMode; }
    int GetAnnotationTool() const { return m_nAnnotationTool; }
    bool GetCaptureMode() const { return m_bCaptureMode; }
    void SetCopyEnabled(bool on) { m_bCopyEnabled = on; }
    bool IsCopyEnabled() const { return m_bCopyEnabled; }
    // One line of the command state for the diagnostic log: pointer mode, tool, capture,
    // pen, checked toolbar slots, bar fields and the radio positions of the document menu.
    std::string CommandStateText() const;
    // The players of the page view's items, for the state line.
    std::string MediaStateText() const;
    // A menu of the document menu by positions (first: the popup under its top).
    wxMenu* DocumentSubMenu(std::initializer_list<size_t> path) const;

    // IWindowStateSource
    int ShowCommand() override;
    void RestoreFromMaximised() override;
    void RestoreFromMinimised() override;
    RECT WindowRect() override;
    wxRect RectOnScreen() const;

protected:
    // Commands from the caption strip and the floating bars give the keyboard back to the view.
    bool TryBefore(wxEvent& event) override;

private:
    int64_t OnChannelMessage(const platform::ChannelMessage& msg);
    void OnClose(wxCloseEvent& event);
    void OnFileOpen(wxCommandEvent&);
    void OnPaint(wxPaintEvent&);
    void OnSize(wxSizeEvent&);
    void OnMove(wxMoveEvent&);
    void OnMouse(wxMouseEvent&);
    void OnCharHook(wxKeyEvent&);
    void OnUpdateUI(wxUpdateUIEvent&);
    friend struct FrameCommandTable;
    void BindCommands();
    void OnTableCommand(wxCommandEvent&);
    bool ApplyUpdateRule(int id, wxUpdateUIEvent& e);
    // Handlers of the command table.
    void OnViewMode(int id);
    void OnDefaultView(int id);
    // The publisher's feedback page for a book (empty: none set, or the book has no id).
    std::string FeedbackPageFor(const C2DViewerDoc* doc) const;
    // The web address a help command opens (empty: none set).
    std::string HelpAddressFor(int id) const;
    void OnNavigate(int id);
    void OnPageViewCommand(int id);
    void OnPlacement(int id);
    void OnTextFit(int id);
    void OnPointerMode(int id);
    // The active book's page view keeps the pointer mode, tool and capture just chosen.
    void KeepModesInActiveView();
    void OnSelectAll(int id);
    void OnTool(int id);
    void OnPenWidth(int id);
    void OnAnnotationColour(int id);
    void OnCapture(int id);
    void OnBarToggle(int id);
    void OnBarHide(int id);
    void OnAllBars(int id);
    void OnPageSlider(int id);
    void OnNextWindow(int id);
    void OnSaveCopy(int id);
    void OnExport(int id);
    void OnCopyPageImage(int id);
    void OnSaveAnnotations(int id);
    void OnExportAnnotations(int id);
    void OnImportAnnotations(int id);
    void OnCloseAll(int id);
    void OnAbout(int id);
    void OnFeedback(int id);
    void OnHelpFile(int id);
    void OnBrowserPage(int id);
    void OnUrlDocument(int id);
    void OnGoToPage(int id);
    void OnContents(int id);
    void OnAnnotationList(int id);
    void OnDocumentInfo(int id);
    void OnInfoTopics(int id);
    void OnZoomDialog(int id);
    void OnFindInFiles(int id);
    void OnMetaSearch(int id);
    void OnOptions(int id);
    void OnReflowTextSettings(int id);
    // Previous (32903) and next (32904) unit of the group view.
    void OnGroupUnit(int id);
    void OnCaptionPlaceTimer(wxTimerEvent&);
    void OnDropFiles(wxDropFilesEvent&);
    void FocusActiveView();
    // After a caption menu, a bar's button or a closed book: the frame takes the keyboard back
    // from its caption strip or bars (or from nowhere) and hands it to the active view. A
    // window a command opened, or a control inside the frame that took the focus, keeps it;
    // unless the user has just worked the frame, nothing happens while another program has
    // the keyboard.
    void ReturnKeyboardToView(bool userWorkedTheFrame = true);
    bool IsSatelliteWindow(const wxWindow* top) const;
    void OnReaderMessage(CReaderMessageEvent&);
    // The three toolbars in their floating frames and the page slider (main_frame_bars.cpp).
    void CreateBars();
    // The floating toolbars of the slots first..last, at their start places.
    void CreateToolBars(int first, int last);
    // The bars hidden until a book opens (page and view-mode toolbars, page slider); the
    // bars asked for meanwhile show.
    void CreateHiddenBars();
    // Makes the hidden bars, unless made already; called once the main toolbar has painted
    // (or a second has passed, or a bar is asked for).
    void CreateHiddenBarsAfterMainToolBar();
    void OnMainToolBarFirstPaint(wxPaintEvent& e);
    void CreateCaptionButtons();
    void SetCaptionImages();
    void LoadMenus();
    void PopupAtCaption(int caption, wxMenu* menu);
    void OnDocumentOpenClose(C2DViewerDoc* doc, bool opened);
    void ShowSizeNote();
    std::vector<RECT> MonitorRects(bool workAreas) const;

    void BindHandover();
    // lParam of a message from another process: the first 8 bytes of its data, little-endian.
    static int64_t HandoverLParam(const platform::ChannelMessage& msg);
    struct HandoverTo3D;
    std::shared_ptr<HandoverTo3D> m_handoverOut;  // while a hand-over waits for the 3D reader

    CNoteWnd* m_pNote = nullptr;
    CTipDlg* m_pTipDlg = nullptr;
    CNoticePopupDlg* m_pNoticePopup = nullptr;
    std::unique_ptr<wxMenu> m_pNoDocMenu;
    std::unique_ptr<wxMenu> m_pDocMenu;
    bool m_bFullScreen = false;
    CSearchBar* MakeSearchBar();
    // The folder list, made hidden at its first use.
    CFolderListBar* MakeFolderList();
    bool FolderListShown() const;
    CSearchBar* m_pSearchBar = nullptr;
    CFindInFilesDlg* m_pFindInFiles = nullptr;  // made on first use, kept while the frame lives
    CFolderListBar* m_pFolderList = nullptr;
    std::unique_ptr<wxMenu> m_pOpenDocsMenu;
    int m_nSavedShowCmd = 1;
    wxRect m_rcSaved;
    bool m_bQuitByUpdater = false;
    // A close came while a book was opening: it runs once the open has ended.
    bool m_bCloseAfterOpen = false, m_bCloseAfterOpenForced = false;
    CMDIClientWnd* m_pClient = nullptr;
    CDocMenuIds m_docMenuIds;
    std::map<int, C2DViewerDoc*> m_docMenu;
    CCaptionStripWnd* m_pCaptionStrip = nullptr;
    std::array<CCaptionButtonWnd*, kCapCount> m_captions {};
    bool m_bCaptionExpanded = true;
    bool m_bCopyEnabled = false;
    std::array<wxWindow*, 4> m_bars {};
    int m_nBarsAlpha = 255;

    bool m_bMaximised = false;
    wxRect m_rcBeforeMaximise;
    wxRect m_rcBarsFollow;  // the frame's rectangle the bars were last placed against
    struct BarFollow {
        BarAnchor anchor;
        bool anchored = false;  // anchored again after each drag by the user
    };
    std::array<BarFollow, 4> m_barFollow {};
    // A toolbar's own row width while the frame has wrapped it to its width (0: not wrapped).
    std::array<int, 3> m_barOwnRowWidth {};
    bool m_bResizing = false;  // a border drag is under way: the size note follows it
    std::set<int> m_loggedDisabled;
    std::set<const C2DViewerDoc*> m_webFailReported;
    FrameToolBarStates m_toolbars;
    std::array<bool, 4> m_barShown {};
    int m_nMouseMode = 0;
    int m_nAnnotationTool = 0;
    bool m_bCaptureMode = false;
    // The placement last asked of the page view (fit and alignment choices).
    int m_nFitChoice = 0;
    int m_nAlignChoice = 0;
    // Follows the frame's place on the display while the toolkit's record of it disagrees.
    wxTimer m_captionPlaceTimer;
    // Brings the start-up windows of a frame that has had no paint for a while (9003).
    wxTimer m_startWindowsTimer;
    // Makes the hidden bars when the main toolbar's first paint does not come (9004).
    wxTimer m_hiddenBarsTimer;
    wxWeakRef<wxWindow> m_pHiddenBarsAfter;
    bool m_bStartWindowsShown = false;
    // Held while a start opens something; asked for meanwhile.
    bool m_bStartWindowsHeld = false;
    bool m_bStartWindowsAsked = false;
    bool m_bClosed = false;
    wxWeakRef<wxWindow> m_pFirstPaintView;
    void OnViewFirstPaint(wxPaintEvent& e);
    // The frame has painted (or will not soon: minimised, or no paint came in time); the main
    // toolbar, stacked above the frame, shows only then.
    bool m_bFrameStands = false;
    // The main toolbar is to show at start once the frame stands and the bars exist.
    bool m_bMainBarDue = false;
    void ShowMainToolBarAtStart();
    wxPoint m_captionPlaceSeen {-1, -1};
    int m_nCaptionPlaceChecks = 0;
    platform::MessageChannel m_channel;
};
