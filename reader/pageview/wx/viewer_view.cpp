#include "reader/pageview/wx/viewer_view.h"

#include "reader/pageview/wx/memo_wnd.h"

#include <wx/dcclient.h>

#include "platform/clock.h"
#include "reader/common/reader_log.h"
#include "reader/pageview/media_players.h"
#include "reader/web/web_service_client.h"
#include "reader/pageview/wx/wx_view_timers.h"
#include "reader/document/viewer_doc.h"
#include "reader/ui/wx_paint.h"
#include "res/resource_library.h"

wxDEFINE_EVENT(EVT_PAGE_VIEW_MESSAGE, wxCommandEvent);

namespace {

// A frame that shows nothing: the view works without toolbars (tests, early start).
class SilentFrame : public IViewFrame {
public:
    void ShowMessage(int, int, long) override {}
    void ShowPage(int, int, int, bool) override {}
};

}  // namespace

C2DViewerView::C2DViewerView(wxWindow* parent, C2DViewerDoc* doc, std::unique_ptr<IViewFrame> frame)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxCLIP_CHILDREN | wxWANTS_CHARS),
      m_pDocument(doc), m_frame(std::move(frame)), m_timers(std::make_unique<WxViewTimers>([this](int id) { m_core->OnTimer(id); }, WxViewTimers::Mode::Repeat)) {
    if (!m_frame) m_frame = std::make_unique<SilentFrame>();
    m_core = std::make_unique<CPageViewCore>(doc, m_frame.get(), m_timers.get());
    m_coreHandle.Set(m_core.get());
    m_core->m_onInvalidate = [this] { Refresh(false); };
    m_core->m_onInvalidateRect = [this](const ViewRect& r) { RefreshRect(wxRect(r.x, r.y, r.width, r.height), false); };
    m_core->m_onBarsChanged = [this] { SyncScrollBars(); };
    // The book's players come from the players' libraries, opened at the first item's need.
    m_core->m_pMediaView = static_cast<wxWindow*>(this);
    m_core->m_onMediaAnswer = [handle = m_coreHandle] {
        handle.With([](CPageViewCore& core) {
            if (core.m_onInvalidate) core.m_onInvalidate();
        });
    };
    m_core->m_makeMediaServices = &C2DViewerView::ReaderMediaServices;
    m_core->m_onFocus = [this] {
        if (IsShownOnScreen()) SetFocus();
    };
    CPageViewCore::DocumentActions& actions = m_core->m_docActions;
    // The close removes this view and its timers, so it runs after the timer event that asks
    // for it has returned (a pending call dies with the view).
    actions.closeDocument = [this] {
        CallAfter([this] {
            if (m_pDocument) m_pDocument->OnFileClose();
        });
    };
    actions.rearmRequestTimer = [this](int) {
        if (m_pDocument) m_pDocument->RearmPendingRequest();
    };
    actions.isOpenDone = [this] { return m_pDocument && m_pDocument->IsOpenDone(); };
    actions.accumulatePageTime = [this](int64_t now) {
        if (m_pDocument) m_pDocument->AccumulatePageTime(now);
    };
    // The three estimate texts at characters 0, 100 and 200, as the panel draws them.
    actions.readingEstimate = [this](int page) {
        std::u16string texts;
        if (!m_pDocument) return texts;
        const std::array<std::u16string, 3> made = m_pDocument->FormatReadingEstimate(page);
        texts.assign(3 * kEstimateSlotChars, u'\0');
        for (size_t i = 0; i < made.size(); ++i)
            texts.replace(i * kEstimateSlotChars, std::min(made[i].size(), kEstimateTextChars), made[i], 0,
                          std::min(made[i].size(), kEstimateTextChars));
        return texts;
    };
    actions.releaseDecodedPicture = [this](int page) {
        if (m_pDocument) m_pDocument->RemovePageImage(page);
    };

    // Hidden 10 x 10 until the layout shows them.
    m_vbar = new wxScrollBar(this, pageview::kVScrollBarId, wxPoint(0, 0), wxSize(10, 10), wxSB_VERTICAL);
    m_hbar = new wxScrollBar(this, pageview::kHScrollBarId, wxPoint(0, 0), wxSize(10, 10), wxSB_HORIZONTAL);
    m_vbar->Hide();
    m_hbar->Hide();

    if (m_pDocument) {
        m_pDocument->RegisterView(DocViewSlot::Page, this);
        m_pDocument->RegisterNavigator(DocViewSlot::Page, this);
        // Memos' notes become windows on this view; those the book brought along take theirs
        // now. The delete button's removal comes back as the view's own message.
        m_noteHost = std::make_unique<CPageNoteHost>(
            this, [this] { return m_pDocument ? &m_pDocument->GetAnnotations() : nullptr; },
            [this](CMemoAnnotation* memo) {
                wxCommandEvent message(EVT_PAGE_VIEW_MESSAGE, pageview::WM_DELETE_ANNOTATION);
                message.SetClientData(static_cast<CAnnotation*>(memo));
                wxPostEvent(this, message);
            });
        m_pDocument->SetNoteWindowHosts(m_noteHost.get(), m_pDocument->ReflowNoteHost());
        MovePageNotes(m_pDocument->GetAnnotations(), m_noteHost.get());
        m_core->m_pNoteHost = m_noteHost.get();
    }
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &C2DViewerView::OnPaint, this);
    Bind(wxEVT_SIZE, &C2DViewerView::OnSize, this);
    Bind(wxEVT_SCROLL_LINEUP, &C2DViewerView::OnScroll, this);
    Bind(wxEVT_SCROLL_LINEDOWN, &C2DViewerView::OnScroll, this);
    Bind(wxEVT_SCROLL_PAGEUP, &C2DViewerView::OnScroll, this);
    Bind(wxEVT_SCROLL_PAGEDOWN, &C2DViewerView::OnScroll, this);
    Bind(wxEVT_SCROLL_THUMBTRACK, &C2DViewerView::OnScroll, this);
    Bind(wxEVT_SCROLL_THUMBRELEASE, &C2DViewerView::OnScroll, this);
    Bind(wxEVT_SCROLL_TOP, &C2DViewerView::OnScroll, this);
    Bind(wxEVT_SCROLL_BOTTOM, &C2DViewerView::OnScroll, this);
    Bind(wxEVT_SCROLL_CHANGED, &C2DViewerView::OnScroll, this);
    Bind(EVT_PAGE_VIEW_MESSAGE, &C2DViewerView::OnMessage, this);
    BindInput();
}

C2DViewerView::~C2DViewerView() {
    m_stopResolving->store(true);
    // The players docked here go before their parent does.
    if (m_core) m_core->DestroyMediaPlayers();
    m_coreHandle.Clear();
    if (HasCapture()) ReleaseMouse();
    DetachDocument();
    m_timers.reset();
    m_core.reset();
}

void C2DViewerView::DetachDocument() {
    if (m_pDocument && m_noteHost && m_pDocument->PageNoteHost() == m_noteHost.get()) {
        // The notes are this view's children: the document keeps them in memory from here.
        m_pDocument->SetNoteWindowHosts(nullptr, m_pDocument->ReflowNoteHost());
        MovePageNotes(m_pDocument->GetAnnotations(), m_pDocument->PageNoteHost());
    }
    if (m_core) m_core->m_pNoteHost = nullptr;
    if (m_pDocument) {
        m_pDocument->UnregisterNavigator(DocViewSlot::Page, this);
        m_pDocument->UnregisterView(DocViewSlot::Page, this);
    }
    m_pDocument = nullptr;
    if (m_core) m_core->DetachDocument();
    if (m_timers)
        for (int id : {pageview::kTimerPageScroll, pageview::kTimerOpenZoom, pageview::kTimerCloseZoom,
                       pageview::kTimerFirstPage, pageview::kTimerFling})
            m_timers->Kill(id);
}

void C2DViewerView::PrepareBackBuffer(int width, int height, double scale) {
    if (m_bufferAheadAsked) return;
    if (!m_bufferAhead) m_bufferAhead = std::make_unique<CSurfaceAhead>();
    m_bufferAhead->Prepare(width, height, scale);
}

bool C2DViewerView::IsTimerRunning(int id) const { return m_timers && m_timers->IsRunning(id); }

void C2DViewerView::InitialUpdate() {
    if (m_bInitialised || !m_pDocument || !m_pDocument->IsOpenDone()) return;
    m_bInitialised = true;
    m_cursors.Load(res::Active().get());
    const wxSize size = GetClientSize();
    m_core->SetClientSize(size.x, size.y);
    m_core->OnInitialUpdate();
    SyncScrollBars();
}

void C2DViewerView::OnActivate(bool active) {
    if (active && (!m_bInitialised || !m_pDocument || m_pDocument->IsClosing())) return;
    if (active && m_noteHost && m_pDocument->PageNoteHost() != m_noteHost.get()) {
        // Another view (the group view) held the memos' notes while it was shown.
        m_pDocument->SetNoteWindowHosts(m_noteHost.get(), m_pDocument->ReflowNoteHost());
        MovePageNotes(m_pDocument->GetAnnotations(), m_noteHost.get());
    }
    m_core->OnActivateView(active);
    if (active) SyncScrollBars();
}

void C2DViewerView::TakeFrameState() {
    if (!m_frameState) return;
    const FrameInputState state = m_frameState();
    m_core->m_nPointerMode = state.mouseMode;
    m_core->m_nAnnotationTool = state.tool;
    m_core->m_bCaptureMode = state.capture;
}

void C2DViewerView::OnPageDecoded(int page, int status) { m_core->OnRefreshImg(page, status); }

void C2DViewerView::OnAnnotationRemoved(const CAnnotation* annotation) { m_core->ForgetAnnotation(annotation); }

void C2DViewerView::SetAnnotationTool(int tool) {
    m_core->SetAnnotationTool(tool);
    if (tool == 0 || m_core->m_nAnnotationTool == tool) Refresh(false);
}

void C2DViewerView::OnToolCommand(int tool) {
    if (!m_pDocument || m_pDocument->IsClosing()) return;
    m_core->OnToolCommand(tool);
}

int C2DViewerView::Navigate(int command, int value) {
    InitialUpdate();
    CPageViewCore& core = *m_core;
    switch (command) {
    case kCmdGotoPage: return core.OnGotoPageMessage(value);
    case kCmdPrevPage: core.OnPrevPage(); return 1;
    case kCmdNextPage: core.OnNextPage(); return 1;
    case kCmdFirstPage: core.OnFirstPage(); return 1;
    case kCmdLastPage: core.OnLastPage(); return 1;
    case kCmdHistoryBack: core.OnHistoryBack(); return 1;
    case kCmdHistoryForward: core.OnHistoryForward(); return 1;
    default: return 0;
    }
}

void C2DViewerView::OnMessage(wxCommandEvent& event) {
    switch (event.GetId()) {
    case pageview::WM_GOTO_PAGE: m_core->OnGotoPageMessage(event.GetInt()); break;
    case pageview::WM_PAGE_DECODED: m_core->OnRefreshImg(event.GetInt(), static_cast<int>(event.GetExtraLong() & 0xFFFF)); break;
    case pageview::WM_SET_ZOOM: {
        const float* factor = static_cast<const float*>(event.GetClientData());
        // The sender learns whether the zoom was taken.
        event.SetExtraLong(m_core->OnSetZoom(event.GetInt(), factor ? *factor : 0.0f) ? 1 : 0);
        SyncScrollBars();
        break;
    }
    case pageview::WM_VIEW_OPTIONS_CHANGED: m_core->OnViewOptionsChanged(); SyncScrollBars(); break;
    case pageview::WM_FIRST_PAGE_READY: m_core->OnFirstPageReady(); SyncScrollBars(); break;
    case pageview::WM_DELETE_ANNOTATION:
        // A memo's delete button: the annotation travels as the event's client data.
        m_core->OnDeleteAnnotationMessage(static_cast<CAnnotation*>(event.GetClientData()));
        Refresh(false);
        break;
    default: event.Skip(); break;
    }
}

void C2DViewerView::OnSize(wxSizeEvent& event) {
    const wxSize size = GetClientSize();
    m_core->m_fContentScale = ContentScale(*this);
    InitialUpdate();
    m_core->OnSize(size.x, size.y);
    SyncScrollBars();
    Refresh(false);
    event.Skip();
}

void C2DViewerView::OnScroll(wxScrollEvent& event) {
    if (m_bSyncing) return;
    const bool vertical = event.GetEventObject() == m_vbar;
    if (!vertical && event.GetEventObject() != m_hbar) return;
    const wxEventType type = event.GetEventType();
    int code = -1;
    if (type == wxEVT_SCROLL_LINEUP) code = SB_LINEUP;
    else if (type == wxEVT_SCROLL_LINEDOWN) code = SB_LINEDOWN;
    else if (type == wxEVT_SCROLL_PAGEUP) code = SB_PAGEUP;
    else if (type == wxEVT_SCROLL_PAGEDOWN) code = SB_PAGEDOWN;
    else if (type == wxEVT_SCROLL_THUMBTRACK) code = SB_THUMBTRACK;
    else if (type == wxEVT_SCROLL_THUMBRELEASE) code = SB_THUMBPOSITION;
    else if (type == wxEVT_SCROLL_TOP) code = SB_TOP;
    else if (type == wxEVT_SCROLL_BOTTOM) code = SB_BOTTOM;
    else code = SB_ENDSCROLL;
    // GTK moves its control before telling: a plain change arrives as a thumb track to the
    // control's position, so the model and the control agree again.
    const int at = event.GetPosition();
    if (code == SB_ENDSCROLL && at != (vertical ? m_core->m_wndVScrollBar.nPos : m_core->m_wndHScrollBar.nPos))
        code = SB_THUMBTRACK;
    if (vertical) m_core->OnVScroll(code, at);
    else m_core->OnHScroll(code, at);
    SyncScrollBars();
}

void C2DViewerView::SyncScrollBars() {
    m_bSyncing = true;
    ViewRect vrc, hrc;
    const wxSize size = GetClientSize();
    m_core->PlaceScrollBars(ViewRect{0, 0, size.x, size.y}, vrc, hrc);
    auto sync = [](wxScrollBar* bar, const ScrollBarModel& model, const ViewRect& rc) {
        if (!model.visible || rc.width <= 0 || rc.height <= 0) {
            if (bar->IsShown()) bar->Hide();
            return;
        }
        // The model counts max inclusive with the position up to max - page + 1.
        bar->SetScrollbar(model.nPos - model.nMin, model.nPage, model.nMax - model.nMin + 1, std::max(1, model.nPage));
        bar->SetSize(rc.x, rc.y, rc.width, rc.height);
        if (!bar->IsShown()) bar->Show();
        bar->Refresh();
    };
    sync(m_vbar, m_core->m_wndVScrollBar, vrc);
    sync(m_hbar, m_core->m_wndHScrollBar, hrc);
    m_bSyncing = false;
}

void C2DViewerView::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    m_core->m_fContentScale = ContentScale(*this);
    InitialUpdate();
    // The close road only saves what a drawn view could have changed.
    if (m_pDocument) m_pDocument->SetViewDrawn();
    if (m_bufferAhead && !m_bufferAheadAsked) {
        m_bufferAheadAsked = true;
        const wxSize size = GetClientSize();
        if (auto ahead = m_bufferAhead->Take(size.x, size.y, m_core->m_fContentScale)) m_core->m_pBackBuffer = std::move(ahead);
    }
    // At the screen's content scale: pages and text are drawn into its device pixels.
    gfx::Surface* surface = BackBufferFor(m_core->m_pBackBuffer, *this);
    if (!surface) return;
    // From the second paint on the buffer lies where the display reads it without a copy:
    // every paint then hands the server the pixels as they are, not a converted copy. The first
    // paint keeps the buffer made ahead, whose memory is already touched.
    if (m_bPainted && !surface->shared_with_target()) {
        ShareWithDisplay(dc, m_core->m_pBackBuffer);
        surface = m_core->m_pBackBuffer.get();
    }
    m_bPainted = true;
    const Background background = m_background ? m_background() : Background{};
    m_core->m_pBackgroundPicture = background.picture;
    m_core->m_strBackgroundFile = background.file;
    m_core->m_pBackgroundStretched = background.stretched;
    const wxRect update = GetUpdateRegion().GetBox();
    m_core->m_rcPaintArea = ViewRect{update.x, update.y, update.width, update.height};
    const bool drawn = m_bInitialised && m_core->OnDraw();
    m_core->m_pBackgroundStretched.reset();  // lent for this paint only
    if (!drawn) {
        RenderBackground(*surface, background.picture);
        PaintSurface(dc, *surface, true);
        return;
    }
    PaintSurface(dc, *surface, true);
    m_core->AfterBlit();
}

CMediaHost::Services C2DViewerView::ReaderMediaServices() {
    CMediaHost::Services s = LoaderMediaServices(players::PlayerLoader::Instance());
    s.resolveUrn = [](const std::string& link, std::string& url) { return ResolveUrnLink(link, url); };
    return s;
}
