#include "reader/dialogs/load_progress_dlg.h"

#include <wx/app.h>
#include <wx/dcclient.h>

#include "doclib/lbf_object.h"
#include "reader/common/reader_log.h"
#include "reader/ui/gtk_bridge.h"
#include "reader/ui/wx_paint.h"
#include "res/resource_library.h"
#include "res/text_format.h"

CLoadProgressDlg::CLoadProgressDlg(wxWindow* parent, std::shared_ptr<LoadProgressLink> link)
    : wxDialog(parent, IDD_LOAD_PROGRESS, "", wxDefaultPosition, wxDefaultSize, wxBORDER_NONE),
      m_link(std::move(link)),
      m_timer(this, CLoadProgressModel::kTimerId) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CLoadProgressDlg::OnPaint, this);
    Bind(wxEVT_TIMER, &CLoadProgressDlg::OnTimer, this, CLoadProgressModel::kTimerId);
    Bind(wxEVT_CLOSE_WINDOW, &CLoadProgressDlg::OnClose, this);
    Bind(wxEVT_CHAR_HOOK, &CLoadProgressDlg::OnCharHook, this);
    OnInitDialog();
}

CLoadProgressDlg::~CLoadProgressDlg() {
    m_timer.Stop();
    if (m_link) {
        m_link->onPercent = nullptr;
        m_link->windowClosed = true;
    }
}

void CLoadProgressDlg::OnInitDialog() {
    std::shared_ptr<res::ResourceLibrary> library = res::Active();
    if (library) {
        if (std::string p = library->BitmapPath(IDB_LOAD_BACKGROUND); !p.empty()) m_background = LoadPictureFile(p);
        if (std::string p = library->BitmapPath(IDB_LOAD_BAR); !p.empty()) m_bar = LoadPictureFile(p);
    }
    const int width = m_background ? m_background->width() : 420;
    const int height = m_background ? m_background->height() : 110;
    m_model.SetBarWidth(m_bar ? m_bar->width() : 272);
    SetClientSize(width, height);
    m_fontFace = res::LoadString(IDS_LOAD_FONT).substr(0, 49);
    if (m_fontFace.empty()) m_fontFace = "Sans";
    m_percentFormat = res::LoadString(IDS_LOAD_PERCENT);
    SetPercent(0);
    wxWindow* main = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    if (main && main != this && main->IsShown()) CentreOnParent();
    else CentreOnScreen();
    m_timer.Start(CLoadProgressModel::kTimerMs);
    // The loader's news, as it comes, rather than at the next poll.
    if (m_link)
        m_link->onPercent = [this] {
            if (!m_closing && TakeLoaderPercent()) Refresh(false);
        };
}

void CLoadProgressDlg::SetFileName(const std::string& path) { m_model.SetFileName(path); }

int CLoadProgressDlg::RunModal() {
    // The window runs a modal loop of its own. The toolkit's ends only while it is the
    // innermost loop: a close that came while a box of the open (the loader's refusal, a web
    // error) ran its loop above it was dropped, and the reader stayed in this loop with its
    // windows dead. This one ends on a close whatever runs above it, once that has ended.
    // Owned, as the toolkit's modal dialogs are, by the reader's main window when it shows.
    SetWindowModal(this, dynamic_cast<wxTopLevelWindow*>(GetParentForModalDialog()), true);
    Show();
    ModalLoop loop;
    m_loop = &loop;
    if (!m_loopEnding) loop.Run();
    m_loop = nullptr;
    SetWindowModal(this, nullptr, false);
    Hide();
    return GetReturnCode();
}

void CLoadProgressDlg::EndModal(int retCode) {
    SetReturnCode(retCode);
    if (!m_loop || m_loopEnding) return;
    m_loopEnding = true;
    if (m_loop->IsInsideRun()) m_loop->ScheduleExit(retCode);
    Hide();
}

void CLoadProgressDlg::SetPercent(int percent) {
    if (m_model.SetPercent(percent)) Refresh(false);
}

void CLoadProgressDlg::OnSetPercent(int percent) {
    LogPrintf("OnSetPercent = %d", percent);
    SetPercent(percent);
}

void CLoadProgressDlg::OnTimer(wxTimerEvent&) {
    if (m_closing) return;
    if (m_link->closeRequested.load()) {
        Close();
        return;
    }
    if (TakeLoaderPercent()) Refresh(false);
    std::shared_ptr<CLBFObject> object = m_link->Object();
    bool repaint = object ? m_model.OnTimer(true, object->IsStopped() != 0, object->GetPercent())
                          : m_model.OnTimer(false, false, 0);
    if (m_model.TimerStopped() && m_timer.IsRunning()) m_timer.Stop();
    if (repaint) Refresh(false);
}

bool CLoadProgressDlg::TakeLoaderPercent() {
    const int loader = m_link->percent.load();
    if (loader <= m_appliedPercent) return false;
    m_appliedPercent = loader;
    if (loader == 100) {
        m_model.SetPercent(100);
        return true;
    }
    return loader > 0 && m_model.SetPercent(loader);
}

void CLoadProgressDlg::Render(gfx::Surface& surface, const CLoadProgressModel::Frame& frame) {
    surface.clear(0xFFFFFFFF);
    if (m_background)
        surface.draw_pixels(m_background->row(0), m_background->width(), m_background->height(),
                            static_cast<int>(m_background->stride()), 0, 0, m_background->width(),
                            m_background->height());
    // The name, 9 points (12 pixels at 96 dpi), cut to its box.
    std::string name = m_model.FileName();
    int w = 0, h = 0;
    surface.measure_text(name, m_fontFace, 12, &w, &h);
    while (w > CLoadProgressModel::kNameWidth && name.size() > 1) {
        do name.pop_back();
        while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80);
        surface.measure_text(name + "…", m_fontFace, 12, &w, &h);
        if (w <= CLoadProgressModel::kNameWidth) name += "…";
    }
    surface.draw_text(name, m_fontFace, 12, 0xFF000000, CLoadProgressModel::kNameX, CLoadProgressModel::kNameY);
    const std::string percent = res::FormatOr(m_percentFormat, "%d%%", {frame.shown});
    surface.measure_text(percent, m_fontFace, 12, &w, &h);
    surface.draw_text(percent, m_fontFace, 12, 0xFF000000, CLoadProgressModel::kPercentX - w,
                      CLoadProgressModel::kPercentY - h);
    if (m_bar && frame.barPixels > 0) {
        const int width = std::min(frame.barPixels, m_bar->width());
        surface.draw_pixels(m_bar->row(0), width, m_bar->height(), static_cast<int>(m_bar->stride()),
                            CLoadProgressModel::kBarX, CLoadProgressModel::kBarY, width, m_bar->height());
    }
}

void CLoadProgressDlg::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    // A loader that is already further (often done before the window's first paint) is
    // climbed toward from this paint, not from the timer's next tick.
    TakeLoaderPercent();
    CLoadProgressModel::Frame frame = m_model.Paint();
    m_lastBarPixels = frame.barPixels;
    if (gfx::Surface* offscreen = BackBufferFor(m_offscreen, *this)) {
        Render(*offscreen, frame);
        PaintSurface(dc, *offscreen);
    }
    if (frame.repaint) Refresh(false);
    if (frame.close && !m_closing) {
        LogPrintf("lpe");
        CallAfter([this] { Close(); });
    }
}

void CLoadProgressDlg::OnClose(wxCloseEvent&) {
    if (m_closing) return;
    m_closing = true;
    LogPrintf("close");
    m_timer.Stop();
    m_link->windowClosed = true;
    if (IsModal()) EndModal(wxID_OK);
    else Hide();
}

void CLoadProgressDlg::OnCharHook(wxKeyEvent& event) {
    // Enter would end the window before the book is open.
    if (event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER) return;
    event.Skip();
}
