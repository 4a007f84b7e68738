#pragma once
// CLoadProgressDlg: the small skinned window shown modally while a book opens. It shows the
// book's name, a percentage and a growing bar, polls the library's progress every 100 ms and
// closes itself once the shown percentage reaches 100 (or when the loader gives up).
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

#include <memory>

#include "gfx/image.h"
#include "gfx/surface.h"
#include "reader/document/doc_seams.h"
#include "reader/document/load_progress.h"

// The library may post percentages of its own.
constexpr unsigned WM_SETPERCENT = 1524;
constexpr int IDD_LOAD_PROGRESS = 171;
constexpr int IDB_LOAD_BACKGROUND = 1272;
constexpr int IDB_LOAD_BAR = 1368;
constexpr int IDS_LOAD_FONT = 61481;
constexpr int IDS_LOAD_PERCENT = 61572;

class CLoadProgressDlg : public wxDialog, public ILoadWindow {
public:
    CLoadProgressDlg(wxWindow* parent, std::shared_ptr<LoadProgressLink> link);
    ~CLoadProgressDlg() override;

    // ILoadWindow
    void SetFileName(const std::string& path) override;
    int RunModal() override;
    // The window's own modal loop (RunModal) answers as the toolkit's would.
    bool IsModal() const override { return m_loop != nullptr && !m_loopEnding; }
    void EndModal(int retCode) override;

    void SetPercent(int percent);
    void OnSetPercent(int percent);

    // For tests: the state painted last.
    const CLoadProgressModel& Model() const { return m_model; }
    int LastBarPixels() const { return m_lastBarPixels; }

private:
    void OnInitDialog();
    void OnPaint(wxPaintEvent&);
    void OnTimer(wxTimerEvent&);
    void OnClose(wxCloseEvent&);
    void OnCharHook(wxKeyEvent&);
    // Applies what the loader set since the window last looked; true when it changed the
    // model.
    bool TakeLoaderPercent();
    void Render(gfx::Surface& surface, const CLoadProgressModel::Frame& frame);

    std::shared_ptr<LoadProgressLink> m_link;
    CLoadProgressModel m_model;
    std::shared_ptr<gfx::Image> m_background;
    std::shared_ptr<gfx::Image> m_bar;
    std::unique_ptr<gfx::Surface> m_offscreen;
    std::string m_fontFace;
    std::string m_percentFormat;
    wxTimer m_timer;
    int m_appliedPercent = -1;
    int m_lastBarPixels = 0;
    bool m_closing = false;
    struct ModalLoop : wxGUIEventLoop {
        using wxGUIEventLoop::IsInsideRun;
    };
    ModalLoop* m_loop = nullptr;  // while RunModal runs
    bool m_loopEnding = false;
};
