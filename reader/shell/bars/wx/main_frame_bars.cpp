// The main frame's floating bars: the three toolbars, each in its captionless floating frame
// at the place the user left it, and the page slider over the active document, made when
// the frame is created; the bars' opacity and shown flags come from the view-mode settings.
#include <wx/menu.h>

#include <algorithm>
#include <map>

#include "desktop/desktop_session.h"
#include "platform/encoding.h"
#include "reader/common/reader_log.h"
#include "reader/dialogs/bookmark_dlg.h"
#include "reader/document/annotation.h"
#include "reader/document/viewer_doc.h"
#include "reader/shell/frame/wx/child_frame.h"
#include "reader/reflow/wx/discrete_reflow_view.h"
#include "reader/ui/gtk_bridge.h"
#include "reader/shell/frame/wx/main_frame.h"
#include "reader/ui/menu_ids.h"
#include "reader/shell/bars/wx/mini_frame.h"
#include "reader/shell/bars/wx/page_slider.h"
#include "reader/shell/bars/wx/reader_toolbars.h"
#include "reader/shell/app/wx/viewer_app.h"
#include "res/text_format.h"

namespace {

// The paginated reflow view of a book, in the child frame that shows it.
CDiscreteReflowView* DiscreteView(C2DViewerDoc* doc) {
    CMainFrame* frame = wxGetApp().m_pMainFrame;
    CChildFrame* child = frame ? frame->ActiveChildFrame() : nullptr;
    return child && doc ? child->FindView<CDiscreteReflowView>(doc) : nullptr;
}


// The slider's view of a document. Bookmarks are named by ids of our own; each call looks
// the document and the annotation up again, so a book closed or a bookmark deleted
// elsewhere is never touched.
class CSliderDocument : public ISliderDocument {
public:
    explicit CSliderDocument(C2DViewerDoc* doc) : m_doc(doc) {}
    C2DViewerDoc* Live() const {
        for (C2DViewerDoc* open : wxGetApp().m_docManager.Documents())
            if (open == m_doc && !open->IsClosing()) return open;
        return nullptr;
    }
    int TotalPages() const override { return Live() ? m_doc->GetTotalPage() : 0; }
    int ViewMode() const override { return Live() ? m_doc->GetViewMode() : 0; }
    bool IsLeftToRight() const override { return !Live() || m_doc->IsLeftToRight(1); }
    std::vector<Bookmark> Bookmarks() const override {
        std::vector<Bookmark> out;
        if (!Live()) return out;
        std::map<const CAnnotation*, int> kept;
        for (const auto& annotation : m_doc->GetAnnotations()) {
            if (annotation->m_type != ANNOT_BOOKMARK) continue;
            auto it = m_ids.find(annotation.get());
            const int id = it != m_ids.end() ? it->second : ++m_lastId;
            kept[annotation.get()] = id;
            out.push_back(Describe(*annotation, id));
        }
        m_ids = std::move(kept);
        return out;
    }
    std::optional<Bookmark> FindBookmark(int id) const override {
        const CAnnotation* annotation = Find(id);
        if (!annotation) return std::nullopt;
        return Describe(*annotation, id);
    }
    // The paginated reflow view counts screen pages of its own.
    int ScreenPageOf(int page) const override {
        const CDiscreteReflowView* view = DiscreteView(m_doc);
        return view ? view->ScreenPageOf(page) : page;
    }
    const CAnnotation* Find(int id) const {
        if (!Live()) return nullptr;
        for (const auto& [annotation, known] : m_ids) {
            if (known != id) continue;
            for (const auto& present : m_doc->GetAnnotations())
                if (present.get() == annotation && annotation->m_type == ANNOT_BOOKMARK) return annotation;
        }
        return nullptr;
    }
    C2DViewerDoc* Document() const { return m_doc; }

private:
    static Bookmark Describe(const CAnnotation& annotation, int id) {
        Bookmark b;
        b.id = id;
        b.page = annotation.m_nPage;
        if (auto* mark = dynamic_cast<const CBookmarkAnnotation*>(&annotation))
            b.text = platform::Utf16ToUtf8(mark->GetText());
        return b;
    }
    C2DViewerDoc* m_doc;
    mutable std::map<const CAnnotation*, int> m_ids;
    mutable int m_lastId = 0;
};

// The slider as the frame keeps it: shown, it takes the active document.
class CFrameSlider : public CPageSlider {
public:
    explicit CFrameSlider(CMainFrame* frame) : CPageSlider(frame), m_frame(frame) {
        Hooks hooks;
        hooks.navigate = [this](int command) {
            if (C2DViewerDoc* doc = LiveDocument()) doc->NavigateActiveView(command, 0);
        };
        hooks.gotoPage = [this](int page) {
            if (C2DViewerDoc* doc = LiveDocument()) doc->NavigateActiveView(page);
        };
        hooks.gotoScreenPage = [this](int screenPage) {
            if (CDiscreteReflowView* view = DiscreteView(LiveDocument())) view->GoToScreenPage(screenPage);
        };
        hooks.removeBookmark = [this](int id) {
            C2DViewerDoc* doc = LiveDocument();
            const CAnnotation* annotation = m_source ? m_source->Find(id) : nullptr;
            if (!doc || !annotation) return;
            doc->RemoveAnnotation(const_cast<CAnnotation*>(annotation));
            if (doc->m_onChanged) doc->m_onChanged();
            RebuildMarkers();
        };
        hooks.editBookmark = [this](int id) {
            const CAnnotation* found = m_source ? m_source->Find(id) : nullptr;
            const auto* mark = dynamic_cast<const CBookmarkAnnotation*>(found);
            if (!LiveDocument() || !mark) return false;
            CBookmarkDlg dialog(mark->m_nPage, m_frame);
            dialog.SetBookmark(mark->GetText(), mark->m_colour);
            LogPrintf("slider: bookmark dialog for page %d", mark->m_nPage);
            if (dialog.ShowModal() != wxID_OK) return false;
            // The dialog ran its own loop: the book or the bookmark may be gone meanwhile.
            C2DViewerDoc* doc = LiveDocument();
            auto* edited = dynamic_cast<CBookmarkAnnotation*>(const_cast<CAnnotation*>(m_source ? m_source->Find(id) : nullptr));
            if (!doc || !edited) return false;
            std::u16string text;
            uint32_t colour = 0;
            dialog.GetBookmark(text, colour);
            edited->SetText(text);
            edited->m_colour = colour;
            doc->RefreshAllViews();
            if (doc->m_onChanged) doc->m_onChanged();
            return true;
        };
        hooks.keyView = [this] { return m_frame->ActiveModeView(); };
        SetHooks(std::move(hooks));
    }
    bool Show(bool show = true) override {
        if (show) Attach(m_frame->ActiveDocument());
        return CPageSlider::Show(show);
    }

private:
    C2DViewerDoc* LiveDocument() const { return m_source ? m_source->Live() : nullptr; }
    void Attach(C2DViewerDoc* doc) {
        if (!doc) {
            Detach();
            m_source.reset();
            return;
        }
        if (!m_source || m_source->Document() != doc) m_source = std::make_unique<CSliderDocument>(doc);
        const int mode = doc->GetViewMode();
        SetDocument(m_source.get(), mode == 6 || mode == 7);
        const CDiscreteReflowView* view = mode == 6 || mode == 7 ? DiscreteView(doc) : nullptr;
        if (view && view->Core()) {
            SetPageCount(view->Core()->GetScreenPages());
            SetCurrentPage(view->Core()->GetCurScreenPage() + 1);
        } else {
            SetPageCount(doc->GetTotalPage());
            SetCurrentPage(doc->GetCurrentPage());
        }
        RebuildMarkers();
    }
    CMainFrame* m_frame;
    std::unique_ptr<CSliderDocument> m_source;
};

// The floating bars' window titles in the interface's language: the main, page and view-mode
// toolbars' (slots 0 to 2), then the page slider's.
wxString BarTitle(int slot) {
    switch (slot) {
    case 0: return wxString::FromUTF8(res::TextOr(40120, "Main toolbar"));
    case 1: return wxString::FromUTF8(res::TextOr(40121, "Page toolbar"));
    case 2: return wxString::FromUTF8(res::TextOr(40122, "View-mode toolbar"));
    default: return wxString::FromUTF8(res::TextOr(40123, "Page slider"));
    }
}

}  // namespace

void CMainFrame::ShowSliderScreenPages(int count, int current) {
    auto* slider = dynamic_cast<CPageSlider*>(Bar(kPageSlider));
    C2DViewerDoc* doc = ActiveDocument();
    if (!slider || !doc || !slider->IsShown()) return;
    // Modes 6 and 7 count screen pages, mode 8 the book's: the slider may have been shown
    // while the other kind of view was up.
    const int mode = doc->GetViewMode();
    slider->ShowPages(mode == 6 || mode == 7, count, current);
}

void CMainFrame::RebuildSliderMarkers() {
    if (auto* slider = dynamic_cast<CPageSlider*>(Bar(kPageSlider))) slider->RebuildMarkers();
}

wxWindow* CMainFrame::ActiveModeView() const {
    CChildFrame* child = ActiveChildFrame();
    return child ? child->GetActiveView() : nullptr;
}

void CMainFrame::CreateBars() {
    // The main toolbar is made first and shows as soon as it is (once the frame stands). The
    // other bars, hidden until a book opens, are made once it has painted: made while the
    // window manager maps it, they would hold the loop, and its first picture would wait for
    // them. Bars a book has already asked for are made on the next turn of the loop, to be
    // mapped beside it.
    CreateToolBars(kMainToolBar, kMainToolBar);
    const bool asked = m_barShown[kPageToolBar] || m_barShown[kViewModeToolBar] || m_barShown[kPageSlider];
    auto* floating = dynamic_cast<CNZMiniFrameWnd*>(m_bars[kMainToolBar]);
    wxWindow* mainBar = floating ? floating->Bar() : nullptr;
    if (asked || !mainBar || !floating->IsShown()) {
        CallAfter([this] { CreateHiddenBarsAfterMainToolBar(); });
        return;
    }
    m_pHiddenBarsAfter = mainBar;
    mainBar->Bind(wxEVT_PAINT, &CMainFrame::OnMainToolBarFirstPaint, this);
    m_hiddenBarsTimer.StartOnce(1000);
}

void CMainFrame::OnMainToolBarFirstPaint(wxPaintEvent& e) {
    e.Skip();  // the bar paints as always
    // After the toolkit has drawn the rest of the bar (its controls).
    CallAfter([this] { CreateHiddenBarsAfterMainToolBar(); });
}

void CMainFrame::CreateHiddenBarsAfterMainToolBar() {
    m_hiddenBarsTimer.Stop();
    if (m_pHiddenBarsAfter) m_pHiddenBarsAfter->Unbind(wxEVT_PAINT, &CMainFrame::OnMainToolBarFirstPaint, this);
    m_pHiddenBarsAfter = nullptr;
    // The frame and its main toolbar stand: the program's icon follows, and the hidden bars
    // take its smallest size as they are made.
    desktop::UseProgramIcons();
    if (!m_bClosed && !IsBeingDeleted() && !m_bars[kPageToolBar]) CreateHiddenBars();
}

void CMainFrame::CreateToolBars(int first, int last) {
    const BarPlaces places = StartBarPlaces();
    POINT storedMain, storedPage, storedViewMode, storedSlider;
    wxGetApp().m_pSettings->GetBarPositions(&storedMain, &storedPage, &storedViewMode, &storedSlider);
    const std::array<bool, 3> atOwn =
        BarsAtOwnPlace({storedMain, storedPage, storedViewMode, storedSlider}, MonitorRects(false));
    const wxRect onScreen = RectOnScreen();
    const RECT frameNow {onScreen.x, onScreen.y, onScreen.x + onScreen.width, onScreen.y + onScreen.height};
    const std::array<POINT, 3> own = OwnBarPlaces(frameNow);
    ToolBarLinks links;
    links.view = [this] { return ActiveModeView(); };
    links.document = [this] { return ActiveDocument(); };
    // Keys pressed in a floating bar go to the active document's view.
    CNZMiniFrameWnd::SetViewSource([this] { return ActiveModeView(); });

    if (first == kMainToolBar) m_bMainBarDue = true;
    const POINT at[3] = {places.main, places.page, places.viewMode};
    for (int i = first; i <= last; ++i) {
        CFrameToolBar* bar = i == kMainToolBar   ? static_cast<CFrameToolBar*>(new CMainToolBar(this, &m_toolbars.main))
                             : i == kPageToolBar ? static_cast<CFrameToolBar*>(new CPageToolBar(this, &m_toolbars.page))
                                                 : new CViewModeToolBar(this, &m_toolbars.viewMode);
        bar->SetLinks(links);
        bar->SetCommandTarget(this);
        // No docking: each bar floats where the user puts it.
        bar->EnableDocking(0);
        auto* floating = new CNZMiniFrameWnd(this, bar, wxPoint(at[i].x, at[i].y));
        // Named like the bar, so the window manager (and a test) can tell the bars apart; the
        // title is the one the user reads.
        floating->SetName(bar->GetName());
        floating->SetTitle(BarTitle(i));
        bar->SetBarAlpha(m_nBarsAlpha);
        floating->FitToBar();
        floating->Hide();
        SetBar(static_cast<BarSlot>(i), floating);
        // A bar at its own place follows the frame from there, also when the screen's edge
        // held it elsewhere now (a frame that fills the screen has no room above its top).
        // It is anchored by its left end: the main toolbar's one row can be wider than the
        // frame, and would otherwise hang from the frame's right edge once it wraps.
        if (atOwn[i]) {
            const wxSize size = floating->GetSize();
            m_barFollow[i].anchor = AnchorBar({own[i].x, own[i].y, own[i].x + 1, own[i].y + size.y}, frameNow);
            m_barFollow[i].anchored = true;
        }
        if (i == kMainToolBar) ShowMainToolBarAtStart();
    }
    // From here the bars follow the frame's moves.
    if (m_rcBarsFollow.IsEmpty()) m_rcBarsFollow = onScreen;
}

void CMainFrame::CreateHiddenBars() {
    CreateToolBars(kPageToolBar, kViewModeToolBar);
    const BarPlaces places = StartBarPlaces();
    auto* slider = new CFrameSlider(this);
    slider->SetName("Page slider");
    slider->SetTitle(BarTitle(kPageSlider));
    slider->Move(places.slider.x, places.slider.y);
    slider->SetAlpha(m_nBarsAlpha);
    slider->Hide();
    SetBar(kPageSlider, slider);
    SetBarsAlpha(m_nBarsAlpha);

    // The bars' menu items follow the stored shown flags.
    const tagViewModeSetting* setting = wxGetApp().GetViewModeSetting();
    const auto check = [](wxMenu* menu, int command, bool on) {
        if (wxMenuItem* item = menu ? menu->FindItem(WxIdForCommand(command)) : nullptr; item && item->IsCheckable())
            item->Check(on);
    };
    const bool mainShown = !setting || setting->nOption[9];
    for (wxMenu* menu : {NoDocumentMenu(), DocumentMenu()}) check(menu, 32887, mainShown);
    check(DocumentMenu(), 32889, setting && setting->nOption[11]);
    check(DocumentMenu(), 32888, setting && setting->nOption[10]);
    check(DocumentMenu(), 32901, setting && setting->nOption[12]);
    // A bar asked for before it existed shows now, its buttons already in their states so
    // that its first picture is its last. The main toolbar as the settings have it shows as
    // soon as the frame stands on the screen (it would go under a frame mapped after it).
    for (int slot = kPageToolBar; slot <= kPageSlider; ++slot) {
        if (!m_barShown[slot]) continue;
        if (slot != kPageSlider)
            if (auto* floating = dynamic_cast<CNZMiniFrameWnd*>(m_bars[slot]))
                if (auto* bar = dynamic_cast<CFrameToolBar*>(floating->Bar())) bar->SyncNow();
        ShowBar(static_cast<BarSlot>(slot), true);
    }
    LogPrintf("bars at main %d,%d page %d,%d view mode %d,%d slider %d,%d alpha %d", places.main.x, places.main.y,
              places.page.x, places.page.y, places.viewMode.x, places.viewMode.y, places.slider.x, places.slider.y,
              m_nBarsAlpha);
}

void CMainFrame::ShowMainToolBarAtStart() {
    auto* floating = dynamic_cast<CNZMiniFrameWnd*>(m_bars[kMainToolBar]);
    if (!m_bMainBarDue || !m_bFrameStands || !floating) return;
    m_bMainBarDue = false;
    const tagViewModeSetting* setting = wxGetApp().GetViewModeSetting();
    if (setting && !setting->nOption[9]) return;
    if (auto* bar = dynamic_cast<CFrameToolBar*>(floating->Bar())) bar->SyncNow();
    ShowBar(kMainToolBar, true);
}
