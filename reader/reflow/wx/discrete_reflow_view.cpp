/*
 * Puts the paginated reflow core into a wx window: toolkit events go in as plain calls, and the
 * core reaches the window, frame and document through callbacks set in the constructor. Input and
 * size events reach the core only after InitialUpdate has run. A paint copies the core's surface
 * to the screen, then places the media players, and queues the placing of the memo notes for when
 * the paint is over. DetachDocument has to run while the document still exists; after it the
 * callbacks find a null document and do nothing. The shared m_alive flag guards calls that may
 * come after the window is gone.
 */
#include "reader/reflow/wx/discrete_reflow_view.h"

#include <wx/dcclient.h>
#include <wx/popupwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <optional>

#include "platform/clock.h"
#include "platform/encoding.h"
#include "reader/pageview/wx/wx_view_timers.h"
#include "reader/common/reader_log.h"
#include "reader/document/annotation.h"
#include "reader/document/viewer_doc.h"
#include "reader/pageview/media_host.h"
#include "reader/pageview/wx/memo_wnd.h"
#include "reader/pageview/wx/view_frame.h"
#include "reader/pageview/wx/viewer_view.h"
#include "reader/ui/wx_clipboard.h"
#include "reader/ui/wx_paint.h"
#include "gfx/codec.h"
#include "res/resource_library.h"

using reflow::CDiscreteReflowViewCore;
using reflow::ReflowCursor;
using reflow::ReflowKey;

namespace {

// Cursor kinds of the page view's set.
int CursorKind(ReflowCursor cursor) {
    switch (cursor) {
    case ReflowCursor::Hand: return 0;      // 1093
    case ReflowCursor::Bookmark: return 3;  // 1188
    case ReflowCursor::Memo: return 6;      // 1201
    case ReflowCursor::Area: return 9;      // 1203
    case ReflowCursor::Cross: return 11;
    case ReflowCursor::IBeam: return 12;
    default: return 13;
    }
}

// Other makes OnKey skip the event, so a key without a meaning here stays available to the
// toolkit.
ReflowKey KeyOf(int code) {
    switch (code) {
    case WXK_RETURN: case WXK_NUMPAD_ENTER: return ReflowKey::Enter;
    case WXK_SPACE: return ReflowKey::Space;
    case WXK_PAGEUP: case WXK_NUMPAD_PAGEUP: return ReflowKey::PageUp;
    case WXK_PAGEDOWN: case WXK_NUMPAD_PAGEDOWN: return ReflowKey::PageDown;
    case WXK_HOME: case WXK_NUMPAD_HOME: return ReflowKey::Home;
    case WXK_END: case WXK_NUMPAD_END: return ReflowKey::End;
    case WXK_LEFT: case WXK_NUMPAD_LEFT: return ReflowKey::Left;
    case WXK_RIGHT: case WXK_NUMPAD_RIGHT: return ReflowKey::Right;
    case WXK_UP: case WXK_NUMPAD_UP: return ReflowKey::Up;
    case WXK_DOWN: case WXK_NUMPAD_DOWN: return ReflowKey::Down;
    default: return ReflowKey::Other;
    }
}

}  // namespace

// The core is made in the body because it takes raw pointers to the frame and the timers. The
// timer callback therefore tests m_core. wxWANTS_CHARS brings Enter and the arrow keys here
// instead of letting a parent use them for dialog navigation.
CDiscreteReflowView::CDiscreteReflowView(wxWindow* parent, C2DViewerDoc* doc)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS),
      m_pDocument(doc),
      m_frame(MakeViewFrame(parent)),
      m_timers(std::make_unique<WxViewTimers>(
          [this](int id) {
              if (m_core) m_core->OnTimer(id);
          },
          WxViewTimers::Mode::Once)) {
    m_core = std::make_unique<CDiscreteReflowViewCore>(doc, m_frame.get(), m_timers.get());
    // Smooth text takes tens of milliseconds a page: it is made off the UI thread.
    m_core->ComposeSmoothTextAhead(true);
    CDiscreteReflowViewCore::Actions& a = m_core->m_actions;
    a.invalidate = [this] { Refresh(false); };
    a.takeFocus = [this] {
        if (IsShownOnScreen()) SetFocus();
    };
    a.beginWaitCursor = [] { wxBeginBusyCursor(); };
    // Ending a busy cursor that was not begun is an error in wx, so an unmatched end is dropped.
    a.endWaitCursor = [] {
        if (wxIsBusy()) wxEndBusyCursor();
    };
    // wx asserts when a window captures the mouse twice or releases a capture it does not hold.
    // The tests here and in releaseMouse let the core ask for either at any time.
    a.captureMouse = [this] {
        if (!HasCapture()) CaptureMouse();
    };
    a.releaseMouse = [this] {
        if (HasCapture()) ReleaseMouse();
    };
    a.setCursor = [this](ReflowCursor c) { SetCursor(m_cursors.ForKind(CursorKind(c))); };
    // The popup is made at the first tip and kept for later ones; as a child of this window it is
    // destroyed with it. It is fitted to the new text before Position, which uses its size to keep
    // it on the display and expects screen coordinates.
    a.showTip = [this](const std::string& text, int x, int y) {
        if (!m_tip) {
            m_tip = new wxPopupWindow(this, wxBORDER_SIMPLE);
            m_tip->SetBackgroundColour(wxColour(255, 255, 225));
            m_tipText = new wxStaticText(m_tip, wxID_ANY, wxString());
            auto* sizer = new wxBoxSizer(wxVERTICAL);
            sizer->Add(m_tipText, 0, wxALL, 3);
            m_tip->SetSizer(sizer);
        }
        m_tipText->SetLabel(wxString::FromUTF8(text));
        m_tip->GetSizer()->Fit(m_tip);
        m_tip->Position(ClientToScreen(wxPoint(x, y)), wxSize(0, 0));
        m_tip->Show();
    };
    a.hideTip = [this] {
        if (m_tip) m_tip->Hide();
    };
    a.putText = [](const std::u16string& text) { return PutClipboardText(text); };
    a.putImage = [](const gfx::Image& picture) { return WxPictureClipboard().PutImage(picture); };
    a.mouseMode = [this] { return m_frame->MouseMode(); };
    a.annotationTool = [this] { return m_frame->AnnotationTool(); };
    a.captureMode = [this] { return m_frame->IsCaptureMode(); };
    a.setHasSelection = [this](bool on) { m_frame->SetCopyEnabled(on); };
    a.updatePointerModeUI = [this](int mode) { m_frame->RestorePointerMode(mode); };
    // The log line is written only when the count, the current screen page or the document page
    // changes; the slider is updated on each call.
    a.showSliderPages = [this](int count, int current) {
        const int page = m_core ? m_core->GetCurDocPage() : 0;
        if (std::tuple(count, current, page) != m_loggedScreenPages) {
            m_loggedScreenPages = {count, current, page};
            LogPrintf("reflow page view: screen page %d of %d (document page %d)", current, count, page);
        }
        m_frame->ShowSliderPages(count, current);
    };
    a.placeAnnotation = [this](int tool, int page, const tagTEXT_OBJDATA* object) {
        // The page view places bookmarks and memos; the memo windows move to it meanwhile.
        auto* pageView = m_pDocument ? dynamic_cast<C2DViewerView*>(m_pDocument->GetView(DocViewSlot::Page)) : nullptr;
        // Tested before SwitchMemoWindows, so the memo windows do not move when there is no page
        // view or no object to place on.
        if (!pageView || !object) return;
        LogPrintf("reflow page view: place tool %d on page %d", tool, page);
        m_pDocument->SwitchMemoWindows(m_nMode, 0);
        pageView->Core()->PlaceAnnotationAt(*object);
        if (tool == 5) m_pDocument->SwitchMemoWindows(0, m_nMode);
        else m_frame->RebuildSliderMarkers();
    };
    a.clearViewSetting = [this](int field) { m_frame->ClearViewSetting(field); };
    // Turns a text object into a figure request in document page numbers. pageIndex counts in
    // layout order, which runs backwards in a right-to-left book: with 10 pages, pageIndex 0
    // becomes page 9. The layout size is still asked for by the unturned index, and the reference
    // size keeps its defaults when that call fails.
    auto figure = [this](const tagTEXT_OBJDATA& o) {
        DocFigure f;
        if (!m_pDocument) return f;
        const int n = m_pDocument->GetTotalPage();
        f.page = m_pDocument->IsLeftToRight(m_nMode) ? o.pageIndex : n - 1 - o.pageIndex;
        f.x = o.x, f.y = o.y, f.width = o.width, f.height = o.height;
        tagSIZE size{};
        if (m_pDocument->GetLayoutPageSize(o.pageIndex, size)) f.refWidth = size.cx, f.refHeight = size.cy;
        return f;
    };
    // figure is captured by copy because this callback outlives the constructor's local variable.
    a.figureImage = [this, figure](const tagTEXT_OBJDATA& o) {
        bool fromThumbnail = false;
        return m_pDocument ? m_pDocument->GetFigureImage(figure(o), false, &fromThumbnail) : gfx::Image();
    };
    // Faces of the footer and the panel from the language library.
    const std::string footer = res::LoadString(reflow::kStringFooterFace);
    const std::string panel = res::LoadString(reflow::kStringPanelFace);
    m_core->SetFaces(footer.empty() ? "Sans" : footer, panel.empty() ? "Sans" : panel);

    // The host's callbacks read m_pDocument when they are called, not now, so after DetachDocument
    // they see null instead of a dead document.
    if (m_pDocument)
        m_noteHost = std::make_unique<CReflowNoteHost>(CReflowNoteHost::View{
            this, [this] { return m_pDocument ? &m_pDocument->GetAnnotations() : nullptr; },
            [this](CMemoAnnotation* memo) {
                if (m_pDocument) m_pDocument->RemoveAnnotation(memo);
            },
            [] { return 0; }, [this] { return GetClientSize().y; }});
    if (m_pDocument) {
        m_pDocument->RegisterView(DocViewSlot::DiscreteReflow, this);
        m_pDocument->RegisterNavigator(DocViewSlot::DiscreteReflow, this);
    }
    // The toolkit no longer erases the background, which avoids flicker but obliges OnPaint to
    // cover the whole client area, even when there is no surface yet.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CDiscreteReflowView::OnPaint, this);
    Bind(wxEVT_SIZE, &CDiscreteReflowView::OnSize, this);
    Bind(wxEVT_LEFT_DOWN, &CDiscreteReflowView::OnMouse, this);
    Bind(wxEVT_LEFT_UP, &CDiscreteReflowView::OnMouse, this);
    Bind(wxEVT_MOTION, &CDiscreteReflowView::OnMouse, this);
    Bind(wxEVT_MOUSEWHEEL, &CDiscreteReflowView::OnMouse, this);
    // wx asserts when a window that captures the mouse does not handle the loss of the capture, so
    // an empty handler is still needed.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [](wxMouseCaptureLostEvent&) {});
    Bind(wxEVT_KEY_DOWN, &CDiscreteReflowView::OnKey, this);
    Bind(wxEVT_SET_CURSOR, &CDiscreteReflowView::OnSetCursor, this);
    // Focus events are skipped after the core has heard of them, since the toolkit's own focus
    // handling has to run as well.
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        if (m_core && m_bInitialised) m_core->OnSetFocus();
        e.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        if (m_core && m_bInitialised) m_core->OnKillFocus();
        e.Skip();
    });
}

// Also works when the document was detached earlier: DetachDocument then returns at once, and the
// players and the core are shut down by the calls here. m_alive is cleared first so that late
// callbacks do nothing. Shutdown comes before the timers go, because the core holds a raw pointer
// to them, and the timers go before the core so that none can fire into a destroyed one.
CDiscreteReflowView::~CDiscreteReflowView() {
    if (HasCapture()) ReleaseMouse();
    *m_alive = false;
    DetachDocument();
    DropMediaPlayers();
    if (m_core) m_core->Shutdown();
    m_timers.reset();
    m_core.reset();
}

// May be called more than once; the null test makes later calls do nothing. m_pDocument is cleared
// last because the steps before it use it.
void CDiscreteReflowView::DetachDocument() {
    if (!m_pDocument) return;
    // Another view may have become the notes' host since; its notes are then left alone.
    if (m_noteHost && m_pDocument->ReflowNoteHost() == m_noteHost.get()) {
        // The notes are this view's children: the document keeps them in memory from here.
        m_pDocument->SetNoteWindowHosts(m_pDocument->PageNoteHost(), nullptr);
        // ReflowNoteHost is read again here, after the host was changed, so these two calls cannot
        // change places.
        m_pDocument->AnnotationList().MoveReflowNotes(m_pDocument->ReflowNoteHost());
    }
    m_pDocument->UnregisterNavigator(DocViewSlot::DiscreteReflow, this);
    m_pDocument->UnregisterView(DocViewSlot::DiscreteReflow, this);
    // Workers asked to stop and waited for a bounded time; the document goes after this.
    if (m_core) m_core->Shutdown();
    DropMediaPlayers();
    m_pDocument = nullptr;
}

void CDiscreteReflowView::DropMediaPlayers() {
    // The players are looked up by the same wxWindow pointer that ShowPageMedia stores in f.view.
    // The cast matters because this class has further bases, whose pointers may hold another
    // address.
    if (m_media) m_media->DestroyPlayersOf(static_cast<wxWindow*>(this));
    m_media.reset();
}

// Runs after each paint that had a surface and walks the whole media list: an item on a visible
// screen page is shown at its place, and the others are hidden. It does nothing until the layout
// is ready, since the places come from it. The media host is made at the first call that gets this
// far.
void CDiscreteReflowView::ShowPageMedia() {
    if (!m_pDocument || !m_core || !m_core->Layout().IsLayoutReady()) return;
    if (!m_media) m_media = CMediaHost::ForDocument(*m_pDocument, &C2DViewerView::ReaderMediaServices);
    CMediaHost::TextFrame f;
    f.kind = CMediaHost::TextView::DiscreteReflow;
    f.view = static_cast<wxWindow*>(this);
    f.currentPage = m_pDocument->GetCurrentPage();
    // The callback holds its own reference to the flag, so it can find out that the view is gone
    // without touching the view.
    std::shared_ptr<bool> alive = m_alive;
    f.repaint = [this, alive] {
        if (*alive) Refresh(false);
    };
    f.invalidateView = f.repaint;
    const int mode = m_core->GetViewMode(), current = m_core->GetCurScreenPage();
    const auto& places = m_core->Layout().MediaPlaces();
    for (const auto& owned : m_pDocument->GetMediaList()) {
        tagMediaObject* item = owned.get();
        if (!item) continue;
        bool shown = false;
        auto it = places.find(item);
        if (it != places.end()) {
            const reflow::tagMediaPlace& p = it->second;
            // Mode 6 shows the current screen page; mode 7 the one before it on the left too.
            std::optional<reflow::TextRect> area;
            // In mode 7 with current 5, an item on screen page 5 takes the second rectangle and
            // one on page 4 the first. In mode 6 TextRectOf always gets true.
            if (p.screenPage == current) area = m_core->TextRectOf(mode != 7);
            else if (mode == 7 && p.screenPage == current - 1) area = m_core->TextRectOf(true);
            if (area) {
                // Places are relative to the text rectangle: with area left 35, a place from 10 to
                // 110 becomes 45 to 145 in the window.
                const players::HostRect r{area->left + p.left, area->top + p.top, area->left + p.right, area->top + p.bottom};
                shown = m_media->ShowTextItem(*m_pDocument, *item, r, f);
            }
        }
        // Covers items without a place, items on other screen pages and items that ShowTextItem
        // did not show.
        if (!shown) m_media->HideTextItem(*item, f);
    }
}

void CDiscreteReflowView::InitialUpdate() {
    // Runs its body once. The flag is set before the work, so a nested call returns here; with a
    // missing or closing document it stays unset and nothing is loaded.
    if (m_bInitialised || !m_pDocument || m_pDocument->IsClosing()) return;
    m_bInitialised = true;
    // Tells the next SetViewMode that a layout has just been started, so that a request for the
    // same mode does not start it again.
    m_bFreshLayout = true;
    const int mode = m_pDocument->GetViewMode();
    if (mode == 6 || mode == 7) m_nMode = mode;
    m_cursors.Load(res::Active().get());
    // The reading-information panel's picture (drawn without it when it is missing).
    if (auto library = res::Active()) {
        const std::string path = library->BitmapPath(reflow::kPngInfoPanel);
        auto picture = path.empty() ? gfx::Result<gfx::Image>(gfx::Error{"no picture"}) : gfx::read_file(path);
        if (picture)
            m_core->SetInfoPicture(std::make_shared<gfx::Image>(std::move(*picture)));
        else
            LogPrintf("reflow page view: no reading-information picture (%d)", reflow::kPngInfoPanel);
    }
    const wxSize size = GetClientSize();
    // The core gets a size before its first layout, at least 1 by 1 because the window may not
    // have been sized yet. m_sizeLaidOut is left as it is, so a later size event can still bring
    // the real size.
    m_core->OnSize(std::max(1, size.x), std::max(1, size.y), false);
    m_core->OnInitialUpdate(m_nMode);
}

// Any mode but 7 counts as 6. There are three cases: a first call starts the view, a call just
// after InitialUpdate ran by another path does nothing if the mode already fits, and otherwise the
// core changes mode.
void CDiscreteReflowView::SetViewMode(int mode, int previousMode) {
    m_nMode = mode == 7 ? 7 : 6;
    if (!m_bInitialised) {
        // Set before InitialUpdate, which reads the mode back from the document and would
        // otherwise start in the document's old one.
        if (m_pDocument) m_pDocument->SetViewMode(m_nMode);
        InitialUpdate();
        m_bFreshLayout = false;
        return;
    }
    if (m_bFreshLayout) {
        m_bFreshLayout = false;
        if (m_core->GetViewMode() == m_nMode) return;
    }
    m_core->SetViewMode(m_nMode, previousMode);
}

void CDiscreteReflowView::Activate() {
    if (!m_bInitialised || !m_pDocument || m_pDocument->IsClosing()) return;
    m_core->OnActivateView();
    // The slider counts from one: screen page index 0 is passed as 1.
    if (m_frame->GetViewModeSetting().nOption[12])
        m_frame->ShowSliderPages(m_core->GetScreenPages(), m_core->GetCurScreenPage() + 1);
}

void CDiscreteReflowView::GoToScreenPage(int screenPage) {
    if (m_bInitialised && m_core) m_core->GoToScreenPage(screenPage, true);
}

void CDiscreteReflowView::SelectAll() {
    if (m_bInitialised) m_core->SelectAll();
}

bool CDiscreteReflowView::Copy() { return m_bInitialised && m_core->Copy(); }

// A command can arrive before the view was first shown, so the view is started here; InitialUpdate
// returns at once if that was done already.
int CDiscreteReflowView::Navigate(int command, int value) {
    InitialUpdate();
    return m_core->Navigate(command, value);
}

// A hit that comes before InitialUpdate is dropped, not kept for later.
void CDiscreteReflowView::ShowSearchHit(int first, int count) {
    if (m_bInitialised) m_core->SetHighlight(first, count);
}

// A hidden view must not take the focus from the one on screen.
void CDiscreteReflowView::TakeFocus() {
    if (IsShownOnScreen()) SetFocus();
}

void CDiscreteReflowView::ApplyTextSetting(bool force) {
    if (m_bInitialised) m_core->Layout().ApplyTextSetting(force);
}

void CDiscreteReflowView::OnPageDecoded(int page, int status) {
    if (m_core && m_bInitialised)
        m_core->OnPageNotice(page, status);
    else
        Refresh(false);
}

// The paint DC is created first because wx requires one in each paint handler, even if nothing is
// drawn. Without a surface the window is filled with grey and neither media nor notes are placed.
void CDiscreteReflowView::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    // The skin's background, taken again when its file changed.
    const IViewFrame::Skin skin = m_frame->CurrentSkin();
    if (m_core && skin.file != m_skinName) {
        m_skinName = skin.file;
        m_core->SetBackgroundImage(CopySkinPicture(skin), skin.file);
    }
    gfx::Surface* surface = m_core ? m_core->Paint(ContentScale(*this)) : nullptr;
    if (!surface) {
        dc.SetBackground(wxBrush(wxColour(0x5A, 0x5A, 0x5A)));
        dc.Clear();
        return;
    }
    {
        // Held just for the copy to the window and released before ShowPageMedia, which calls into
        // the media host.
        std::lock_guard lock(m_core->BackBufferLock());
        PaintSurface(dc, *surface, true);
    }
    ShowPageMedia();
    // The notes are windows of their own: placed once the paint is over, not inside it.
    if (!m_bNotesPending) {
        m_bNotesPending = true;
        std::shared_ptr<bool> alive = m_alive;
        CallAfter([this, alive] {
            if (!*alive) return;
            m_bNotesPending = false;
            PlaceMemoWindows();
        });
    }
    LogGeometry();
}

// Gives each memo on a visible screen page its note window, and hides the notes of the other
// pages. Needs a ready layout, because the positions come from its objects.
void CDiscreteReflowView::PlaceMemoWindows() {
    if (!m_pDocument || !m_noteHost || !m_core || m_pDocument->IsClosing() || !m_core->Layout().IsLayoutReady()) return;
    const int current = m_core->GetCurScreenPage();
    if (current < 0) return;
    // The notes come under this view (from the column or the document's keeping).
    if (m_pDocument->ReflowNoteHost() != m_noteHost.get()) {
        m_pDocument->SetNoteWindowHosts(m_pDocument->PageNoteHost(), m_noteHost.get());
        m_pDocument->AnnotationList().MoveReflowNotes(m_noteHost.get());
    }
    const int mode = m_core->GetViewMode(), n = m_pDocument->GetTotalPage();
    const bool rightToLeft = !m_pDocument->IsLeftToRight(1);
    const auto& objects = m_core->Layout().Objects();
    const auto& pageFirst = m_core->Layout().PageFirstObject();
    int k = 0;  // each note placed in this pass stands 5 pixels further down and right
    for (const auto& a : m_pDocument->GetAnnotations()) {
        if (!a || a->m_type != ANNOT_MEMO) continue;
        auto* memo = static_cast<CMemoAnnotation*>(a.get());
        // Note windows are made when first needed; a memo whose window cannot be made is passed
        // over.
        if (!memo->GetReflowNoteWindow() && !memo->CreateReflowNoteWindow(m_noteHost.get())) continue;
        auto* note = dynamic_cast<CReflowMemoWnd*>(memo->GetReflowNoteWindow());
        if (!note) continue;
        NoteWindow* window = note;
        // In a right-to-left book of 10 pages, a memo on page 0 has layout page 9, the index that
        // PageToScreenPage and pageFirst expect.
        const int page = rightToLeft ? n - 1 - memo->m_nPage : memo->m_nPage;  // layout order
        const int screen = page >= 0 && page < n ? m_core->PageToScreenPage(page) : -1;
        const bool onLeft = mode == 7 && screen == current - 1;
        // The test for a negative screen page is needed in a spread: with current 0, a missing
        // page (-1) equals current - 1 and would pass as the left one.
        if (screen < 0 || (screen != current && !onLeft)) {
            if (window->IsVisible()) window->Show(false);
            continue;
        }
        // A note without a position is placed in either mode. One that has a position stays there
        // while visible, and in mode 7 even after being hidden; in mode 6 a hidden note is placed
        // afresh when its page returns.
        if (note->DocumentPosition().x < 0 || (mode != 7 && !window->IsVisible())) {
            const reflow::TextRect text = m_core->TextRectOf(mode != 7 || onLeft);
            int x = text.left + k, y = text.top + k;
            // The note goes below the first object of its page. With the text at 35, 54, k at 5
            // and an object at 20, 100 that is 16 high, it lands at 60, 175. The index is clamped
            // to the object list, as a page's first object may be negative or past the end.
            // Without objects the note goes to the corner of the text rectangle.
            if (page < static_cast<int>(pageFirst.size()) && !objects.empty()) {
                const size_t i = std::min(static_cast<size_t>(std::max(0, pageFirst[static_cast<size_t>(page)])), objects.size() - 1);
                const tagTEXT_OBJDATA& o = *objects[i];
                x += o.layoutX;
                y += o.layoutY + o.layoutHeight;
            }
            note->MoveTo(0, x, y);
            k += 5;
        }
        // Shown after the move, so the note does not appear at its old place first.
        if (!window->IsVisible()) window->Show(true);
    }
}

void CDiscreteReflowView::LogGeometry() {
    // Where the pages, the text and the book edges were drawn (screen pixels), when it changed:
    // what a report of a misplaced click needs.
    const reflow::PageRects& pages = m_core->Pages();
    const wxPoint at = ClientToScreen(wxPoint(0, 0));
    // As both corners are in screen coordinates, moving the window also changes the line, and the
    // next paint logs it again.
    auto rect = [&](const reflow::TextRect& r) {
        return std::to_string(at.x + r.left) + "," + std::to_string(at.y + r.top) + "," + std::to_string(at.x + r.right) +
               "," + std::to_string(at.y + r.bottom);
    };
    const bool spread = m_core->GetViewMode() == 7;
    std::string line = "page " + rect(spread ? pages.left : pages.page);
    if (spread) line += " right " + rect(pages.right);
    line += " text " + rect(m_core->TextRectOf(true));
    if (spread) line += " second " + rect(m_core->TextRectOf(false));
    char edge[64];
    std::snprintf(edge, sizeof edge, " edge %.9g pages %d", m_core->Layout().GetBookEdge(),
                  m_pDocument ? m_pDocument->GetTotalPage() : 0);
    line += edge;
    for (const reflow::BookEdge& e : m_core->Edges())
        line += " side" + std::to_string(e.side) + " " + rect(e.rect) + " u" + std::to_string(e.lengths.u) + " v" +
                std::to_string(e.lengths.v);
    if (line == m_loggedGeometry) return;
    m_loggedGeometry = line;
    LogPrintf("reflow page view: %s", line.c_str());
}

void CDiscreteReflowView::OnSize(wxSizeEvent& event) {
    const wxSize size = GetClientSize();
    // Only the shown view of the front book is laid out at once; the core is told of the size in
    // either case.
    const bool front = m_frame->IsFrontBook() && IsShown();
    // A size event that brings no new size (the toolkit sends one when a note window of the
    // view shows) lays nothing out again: the page would go blank for the new layout's time.
    if (m_bInitialised && front && size == m_sizeLaidOut) {
        event.Skip();
        return;
    }
    if (m_bInitialised && size.x > 0 && size.y > 0) {
        m_core->OnSize(size.x, size.y, front);
        // A size taken while not in front is forgotten, so the same size is not mistaken for
        // finished work once the book comes to the front.
        m_sizeLaidOut = front ? size : wxSize();
    }
    Refresh(false);
    event.Skip();
}

void CDiscreteReflowView::OnMouse(wxMouseEvent& e) {
    if (!m_bInitialised || !m_pDocument || m_pDocument->IsClosing()) {
        // A drag may be under way when the document closes; the button release must still free the
        // mouse, since the core no longer hears of it.
        if (e.GetEventType() == wxEVT_LEFT_UP && HasCapture()) ReleaseMouse();
        e.Skip();
        return;
    }
    const wxEventType type = e.GetEventType();
    if (type == wxEVT_LEFT_DOWN) {
        // Handled mouse events are not skipped, so the toolkit's own focus on click does not run
        // and the focus is taken here.
        SetFocus();
        m_core->OnLButtonDown(e.GetX(), e.GetY());
    } else if (type == wxEVT_LEFT_UP) {
        m_core->OnLButtonUp(e.GetX(), e.GetY());
    } else if (type == wxEVT_MOTION) {
        m_core->OnMouseMove(e.GetX(), e.GetY());
    } else if (type == wxEVT_MOUSEWHEEL) {
        m_core->OnMouseWheel(e.GetWheelRotation());
    }
}

void CDiscreteReflowView::OnKey(wxKeyEvent& e) {
    if (!m_bInitialised) {
        e.Skip();
        return;
    }
    // Ctrl+A is the frame's Select All.
    if (e.RawControlDown() && (e.GetKeyCode() == 'A' || e.GetKeyCode() == 'a')) {
        m_frame->PostCommand(reflow::kCmdSelectAll);
        return;
    }
    if (e.RawControlDown() && (e.GetKeyCode() == 'C' || e.GetKeyCode() == 'c')) {
        Copy();
        return;
    }
    const ReflowKey key = KeyOf(e.GetKeyCode());
    if (key == ReflowKey::Other) {
        e.Skip();
        return;
    }
    m_core->OnKeyDown(key);
}

// Uses the same mapping as the setCursor action, so the toolkit's cursor query on mouse movement
// agrees with what the core wants.
void CDiscreteReflowView::OnSetCursor(wxSetCursorEvent& e) {
    if (!m_bInitialised) {
        e.Skip();
        return;
    }
    e.SetCursor(m_cursors.ForKind(CursorKind(m_core->CursorFor())));
}
