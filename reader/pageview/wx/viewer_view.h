#pragma once
// C2DViewerView: the page view's window. Its state and every decision live in CPageViewCore;
// this class feeds it the window's events (size, scroll bars, timers, the view's messages),
// copies its two scroll-bar models to the 15 px controls (ids 100 and 101) and paints its back
// buffer, which the core has drawn.
#include <wx/event.h>
#include <wx/window.h>
#include <wx/scrolbar.h>
#include <wx/timer.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include "gfx/image.h"
#include "gfx/surface.h"
#include "platform/ui_call.h"
#include "reader/document/doc_seams.h"
#include "reader/pageview/page_view_core.h"
#include "reader/pageview/wx/view_cursors.h"

class C2DViewerDoc;
class CPageNoteHost;
class WxViewTimers;
class CWebServiceClient;

// The view's private window messages as wx events: the event's id is the message number,
// GetInt() the page or zoom choice, GetExtraLong() the decode status; WM_SET_ZOOM carries its
// factor as a float (GetClientData points at it only while the event is handled).
wxDECLARE_EVENT(EVT_PAGE_VIEW_MESSAGE, wxCommandEvent);

class CSurfaceAhead;

// A plain window rather than a panel: a panel hands the keyboard focus on to its first child
// that takes it (here a scroll bar, or nothing while both are hidden), and the view's keys
// would then go elsewhere.
class C2DViewerView : public wxWindow, public IPageNoticeSink, public IViewNavigator {
    class TipPopup;

public:
    // `frame` (null: a frame that shows nothing) serves the toolbars and boxes.
    C2DViewerView(wxWindow* parent, C2DViewerDoc* doc, std::unique_ptr<IViewFrame> frame = nullptr);
    ~C2DViewerView() override;
    C2DViewerDoc* GetDocument() const { return m_pDocument; }
    void DetachDocument();
    CPageViewCore* Core() const { return m_core.get(); }
    // The skin behind the pages and its file name (either may change; null: plain grey).
    struct Background {
        const gfx::Image* picture = nullptr;
        std::string file;
        // The picture already stretched by a window behind the view (null: none), read only.
        std::shared_ptr<gfx::Surface> stretched;
    };
    void SetBackgroundSource(std::function<Background()> source) { m_background = std::move(source); }
    // Makes the back buffer for the size the view is about to be given on a worker, so the
    // first paint finds its memory ready (a paint before the worker ends makes its own).
    void PrepareBackBuffer(int width, int height, double scale);
    // The client that resolves "urn://" links (made on the resolving thread; unset: one of
    // the reader's settings).
    using WebClientFactory = std::function<std::unique_ptr<CWebServiceClient>()>;
    void SetWebClientFactory(WebClientFactory factory) { m_webClientFactory = std::move(factory); }

    // WM_PAGE_DECODED from the document.
    void OnPageDecoded(int page, int status) override;
    void OnAnnotationRemoved(const CAnnotation* annotation) override;
    // The frame's annotation tool (kept only while this view is the active one).
    void SetAnnotationTool(int tool) override;
    // The frame's tool commands (tools 1-6) while this view is the shown one.
    void OnToolCommand(int tool);
    // The document's navigation of this view: 1126 and the page commands.
    int Navigate(int command, int value) override;
    // Runs the view's first update once the book has opened (again: nothing).
    void InitialUpdate();
    // Its frame became the active one (or stopped being it): the frame's bars and menus
    // follow this view again. Nothing before the first update or while the book closes.
    void OnActivate(bool active);
    // Copies both bar models to the controls and places them.
    void SyncScrollBars();
    // Whether the core's timer `id` is running.
    bool IsTimerRunning(int id) const;

    // The main frame's pointer mode, annotation tool and capture mode, read at each event.
    struct FrameInputState {
        int mouseMode = 0;
        int tool = 0;
        bool capture = false;
    };
    void SetFrameInputState(std::function<FrameInputState()> source) { m_frameState = std::move(source); }
    // The frame's pointer mode, tool and capture become this view's own (the frame's commands
    // that set them while this view's book is in front); its next activation gives them back.
    void TakeFrameState();
    // The frame's zoom, placement, text-fit, copy and select-all commands; false when the
    // view does not handle `id`.
    bool OnViewCommand(int id);
    // The print command (57607): the print dialog, then the run with its progress.
    static constexpr int kPrintCommand = 57607;
    // What a book's media host is made with in the reader: the players' libraries, and links
    // answered by the reader's web service.
    static CMediaHost::Services ReaderMediaServices();
    void OnFilePrint();
    // A view-mode command while the page view is already the shown one.
    void SetViewMode(int mode);
    void ShowSearchHit(int first, int count) override;
    void ClearSelection() override;
    // The cursors of the core's cursor kinds (pictures once the first update has run).
    const PageViewCursors& Cursors() const { return m_cursors; }

private:
    // Resolves an "urn://" link on a thread of its own and hands the answer to the core.
    void ResolveLink(const std::string& target, std::function<void(bool, const std::string&)> done);
    void OnPaint(wxPaintEvent&);
    void OnSize(wxSizeEvent&);
    void OnScroll(wxScrollEvent&);
    void OnMessage(wxCommandEvent&);
    // Input (viewer_view_input.cpp).
    void BindInput();
    bool AcceptsInput() const;
    void OnMouse(wxMouseEvent&);
    void OnKey(wxKeyEvent&);
    void TrackContextMenu(const CPageViewCore::ContextMenu& menu, int x, int y);
    void RunMenuCommand(int command);

    C2DViewerDoc* m_pDocument;
    std::unique_ptr<IViewFrame> m_frame;
    std::unique_ptr<WxViewTimers> m_timers;
    std::unique_ptr<CPageViewCore> m_core;
    // What a link's resolving thread reaches: the core while it lives, and a stop flag that
    // ends its request when the view goes.
    platform::UiHandle<CPageViewCore> m_coreHandle;
    std::shared_ptr<std::atomic<bool>> m_stopResolving = std::make_shared<std::atomic<bool>>(false);
    WebClientFactory m_webClientFactory;
    wxScrollBar* m_vbar = nullptr;
    wxScrollBar* m_hbar = nullptr;
    std::function<Background()> m_background;
    bool m_bInitialised = false;
    std::unique_ptr<CSurfaceAhead> m_bufferAhead;
    bool m_bufferAheadAsked = false;  // the first paint looked for it
    bool m_bPainted = false;          // a paint has drawn the view
    bool m_bSyncing = false;
    std::function<FrameInputState()> m_frameState;
    TipPopup* m_tip = nullptr;
    PageViewCursors m_cursors;
    // Makes the memos' notes as children of this view while it shows the book.
    std::unique_ptr<CPageNoteHost> m_noteHost;
};
