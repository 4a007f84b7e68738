// The benchmarks' reference: a bare wx program that shows one frame and says so on its first
// paint (on standard output, and in the file after --log), then waits to be ended.
//
//   bare_wx_frame [--log FILE] [--size WxH] [--bars] [--pictures A.png B.png [--frames N]]
//
// With --bars it shows, once it has painted, two borderless top-level windows it owns, as the
// reader's caption strip and main toolbar stand over a frame filling the screen: a 22x120 strip
// at the frame's top-left corner and a 1054x36 bar 30 pixels right of it holding a disabled
// combo box, each filled with one colour.
// With --pictures it paints picture A, made ready before the first paint; PageDown shows the
// other picture in one paint, or with --frames plays N ready frames (the other picture
// sliding over the first) on a 16 ms timer.
#include <wx/wx.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

class BareApp : public wxApp {
public:
    bool OnInit() override {
        std::vector<std::string> pictures;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i].ToStdString();
            if (a == "--log" && i + 1 < argc) m_log = argv[++i].ToStdString();
            else if (a == "--size" && i + 1 < argc) std::sscanf(argv[++i].ToStdString().c_str(), "%dx%d", &m_size.x, &m_size.y);
            else if (a == "--frames" && i + 1 < argc) m_frameCount = std::atoi(argv[++i].ToStdString().c_str());
            else if (a == "--bars") m_bars = true;
            else if (a == "--pictures" && i + 2 < argc) {
                pictures.push_back(argv[++i].ToStdString());
                pictures.push_back(argv[++i].ToStdString());
            }
        }
        if (!pictures.empty()) {
            wxInitAllImageHandlers();
            for (const std::string& p : pictures) {
                wxImage image(wxString::FromUTF8(p));
                if (!image.IsOk()) {
                    std::fprintf(stderr, "bare_wx_frame: cannot read %s\n", p.c_str());
                    return false;
                }
                m_pictures.emplace_back(image);
            }
            MakeFrames();
        }
        auto* frame = new wxFrame(nullptr, wxID_ANY, "bare", wxPoint(0, 0), wxSize(m_size.x, m_size.y));
        m_top = frame;
        m_panel = new wxPanel(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS);
        m_panel->SetBackgroundStyle(wxBG_STYLE_PAINT);
        m_panel->Bind(wxEVT_PAINT, [this](wxPaintEvent&) { OnPaint(); });
        m_panel->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
            if (e.GetKeyCode() == WXK_PAGEDOWN && m_pictures.size() == 2) Turn();
            else e.Skip();
        });
        m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (++m_frame >= static_cast<int>(m_frames.size())) {
                m_timer.Stop();
                m_frame = -1;
                m_shown = 1 - m_shown;
            }
            m_panel->Refresh(false);
        });
        frame->Show();
        m_panel->SetFocus();
        return true;
    }

private:
    void OnPaint() {
        wxPaintDC dc(m_panel);
        if (m_frame >= 0) dc.DrawBitmap(m_frames[static_cast<size_t>(m_frame)], 0, 0);
        else if (!m_pictures.empty()) dc.DrawBitmap(m_pictures[static_cast<size_t>(m_shown)], 0, 0);
        else {
            dc.SetBackground(*wxLIGHT_GREY_BRUSH);
            dc.Clear();
        }
        if (!m_said) {
            m_said = true;
            if (m_bars) m_panel->CallAfter([this] { ShowBars(); });
            std::printf("Main window shown\n");
            std::fflush(stdout);
            if (!m_log.empty())
                if (FILE* f = std::fopen(m_log.c_str(), "a")) {
                    std::fputs("Main window shown\n", f);
                    std::fclose(f);
                }
        }
    }

    void ShowBars() {
        const long style = wxFRAME_TOOL_WINDOW | wxFRAME_NO_TASKBAR | wxFRAME_FLOAT_ON_PARENT | wxBORDER_NONE;
        auto* strip = new wxFrame(m_top, wxID_ANY, wxString(), wxPoint(0, 0), wxSize(22, 120), style);
        auto* bar = new wxFrame(m_top, wxID_ANY, "bar", wxPoint(30, 0), wxSize(1054, 36), style);
        wxPanel* barPanel = nullptr;
        for (wxFrame* w : {strip, bar}) {
            // The frame stretches its one child over itself; the combo box sits in that child.
            auto* panel = new wxPanel(w);
            panel->SetBackgroundStyle(wxBG_STYLE_PAINT);
            panel->Bind(wxEVT_PAINT, [panel](wxPaintEvent&) {
                wxPaintDC dc(panel);
                dc.SetBackground(*wxBLUE_BRUSH);
                dc.Clear();
            });
            barPanel = panel;
        }
        auto* zoom = new wxComboBox(barPanel, wxID_ANY, wxString(), wxPoint(300, 3), wxSize(100, 30));
        zoom->Enable(false);
        strip->Show();
        bar->Show();
    }

    void Turn() {
        if (m_frames.empty()) {
            m_shown = 1 - m_shown;
            m_panel->Refresh(false);
            return;
        }
        if (m_timer.IsRunning()) return;
        m_frame = 0;
        m_panel->Refresh(false);
        m_timer.Start(16);
    }

    // Frame k shows the second picture slid k/N of the way over the first, made before any key.
    void MakeFrames() {
        if (m_frameCount <= 0) return;
        const wxBitmap& from = m_pictures[0];
        const wxBitmap& to = m_pictures[1];
        const int w = from.GetWidth(), h = from.GetHeight();
        for (int k = 1; k <= m_frameCount; ++k) {
            wxBitmap frame(w, h);
            wxMemoryDC dc(frame);
            dc.DrawBitmap(from, 0, 0);
            const int edge = w - w * k / (m_frameCount + 1);
            wxMemoryDC src;
            src.SelectObjectAsSource(to);
            dc.Blit(edge, 0, w - edge, h, &src, edge, 0);
            dc.SelectObject(wxNullBitmap);
            m_frames.push_back(frame);
        }
    }

    std::string m_log;
    wxPoint m_size{1180, 924};
    wxPanel* m_panel = nullptr;
    std::vector<wxBitmap> m_pictures, m_frames;
    int m_frameCount = 0, m_frame = -1, m_shown = 0;
    bool m_said = false;
    bool m_bars = false;
    wxFrame* m_top = nullptr;
    wxTimer m_timer;
};

}  // namespace

wxIMPLEMENT_APP(BareApp);
