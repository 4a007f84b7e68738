// A wx program that shows one frame and says so on its first paint, then waits to be ended.
#include <wx/wx.h>

#include <cstdio>

class BareApp : public wxApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "bare", wxPoint(50, 50), wxSize(1180, 924));
        auto* panel = new wxPanel(frame);
        panel->Bind(wxEVT_PAINT, [panel](wxPaintEvent&) {
            wxPaintDC dc(panel);
            dc.SetBackground(*wxLIGHT_GREY_BRUSH);
            dc.Clear();
            static bool once = false;
            if (!once) {
                once = true;
                std::printf("Main window shown\n");
                std::fflush(stdout);
            }
        });
        frame->Show();
        return true;
    }
};
wxIMPLEMENT_APP(BareApp);
