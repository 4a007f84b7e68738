/*
 * Shows a borderless window shaped to a picture, with one line of text over it, that can fade in
 * and out. Create comes first, then SetBitmap, which sets the picture and its outline, then Show;
 * SetText may change the line while the window is up. The window runs no loop of its own: the
 * caller's `pump` handles events during a fade. Hide destroys the window, so its owner must drop
 * the pointer afterwards.
 */
#include "companions/launcher/splash_screen.h"

#include <wx/dcbuffer.h>
#include <wx/image.h>
#include <wx/region.h>
#include <wx/settings.h>

#include "companions/launcher/launcher_core.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "res/resource_library.h"

namespace {
// The text line's bottom edge lies this far above the picture's bottom.
constexpr int kTextBottomMargin = 47;
}  // namespace

CSplashScreenEx::CSplashScreenEx() = default;

bool CSplashScreenEx::Create(wxWindow* parent, const wxString& text, unsigned timeout,
                             unsigned style) {
    m_parent = parent;
    m_text = text;
    m_timeout = timeout;
    m_style = style;
    if (!wxFrame::Create(parent, wxID_ANY, "", wxDefaultPosition, wxSize(1, 1),
                         wxFRAME_SHAPED | wxBORDER_NONE | wxFRAME_TOOL_WINDOW |
                             wxFRAME_NO_TASKBAR | wxSTAY_ON_TOP | (parent ? wxFRAME_FLOAT_ON_PARENT : 0)))
        return false;
    m_font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    SetBackgroundStyle(wxBG_STYLE_PAINT);  // the picture covers everything: nothing to erase
    SetCursor(wxCursor(wxCURSOR_ARROW));
    Bind(wxEVT_PAINT, &CSplashScreenEx::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &CSplashScreenEx::OnLeftDown, this);
    if (m_style & CSS_HIDEONCLICK) {
        for (auto type : {wxEVT_RIGHT_DOWN, wxEVT_MIDDLE_DOWN})
            Bind(type, [this](wxMouseEvent& e) { OnAnyPress(e); });
        Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) { OnAnyPress(e); });
    }
    return true;
}

bool CSplashScreenEx::SetBitmap(int id, int red, int green, int blue) {
    m_bitmap = wxBitmap();
    auto lib = res::Active();
    std::string path = lib ? lib->BitmapPath(id) : std::string();
    wxImage image;
    if (path.empty() || !image.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) return false;
    m_bitmap = wxBitmap(image);
    // -1 in any channel means no key colour: the outline is left alone, and Show gives the window
    // the picture's size.
    if (red == -1 || green == -1 || blue == -1) return true;
    const int w = image.GetWidth(), h = image.GetHeight();
    wxRegion region;
    for (const SplashRun& run : KeyColourRuns(image.GetData(), w, h, 3 * w, red, green, blue))
        region.Union(run.x, run.y, run.width, 1);
    SetClientSize(w, h);
    SetShape(region);
    Refresh();
    return true;
}

void CSplashScreenEx::SetText(const wxString& text) {
    m_text = text;
    Refresh();
    // Paints at once, so the new text is seen even if the caller does not get back to its events
    // soon.
    Update();
}

void CSplashScreenEx::Show(const std::function<void(int)>& pump) {
    if (m_bitmap.IsOk()) SetClientSize(m_bitmap.GetWidth(), m_bitmap.GetHeight());
    if (m_parent && (m_style & CSS_CENTERAPP)) CentreOnParent();
    else Centre(wxBOTH);
    const bool fade = (m_style & CSS_FADEIN) && CanSetTransparent();
    // Made fully clear before it is shown, or the window would flash up ahead of the fade.
    if (fade) SetTransparent(0);
    ShowWithoutActivating();
    Update();
    if (fade) Fade(0, 255, 500, pump);
    else if (pump) pump(0);
}

void CSplashScreenEx::Hide(const std::function<void(int)>& pump) {
    // A window already hidden by a press skips the fade; without `pump` the fade sleeps between
    // steps and handles no events.
    if ((m_style & CSS_FADEOUT) && IsShown() && CanSetTransparent()) Fade(255, 0, 200, pump);
    wxFrame::Hide();
    Destroy();  // wx deletes the object once its last event is handled
}

void CSplashScreenEx::Fade(int from, int to, int durationMs, const std::function<void(int)>& pump) {
    constexpr int kSteps = 10;
    for (int i = 1; i <= kSteps; ++i) {
        // Multiplied before dividing: from 0 to 255 the first step is 25 and the tenth exactly
        // 255, and 500 ms gives 50 ms a step.
        SetTransparent(static_cast<wxByte>(from + (to - from) * i / kSteps));
        if (pump) pump(durationMs / kSteps);
        else platform::SleepMs(durationMs / kSteps);
    }
}

void CSplashScreenEx::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    if (m_bitmap.IsOk()) dc.DrawBitmap(m_bitmap, 0, 0, false);
    const int w = m_bitmap.IsOk() ? m_bitmap.GetWidth() : GetClientSize().x;
    const int h = m_bitmap.IsOk() ? m_bitmap.GetHeight() : GetClientSize().y;
    if (m_text.empty() || h <= kTextBottomMargin) return;
    // A picture 300 high gives an area 253 high, and the text sits on its bottom edge.
    wxRect area(0, 0, w, h - kTextBottomMargin);
    dc.SetFont(m_font);
    dc.SetTextForeground(*wxBLACK);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    // One line, cut at the picture's edges rather than wrapped.
    wxString line = m_text;
    line.Replace("\n", " ");
    wxDCClipper clip(dc, area);
    dc.DrawLabel(line, area, wxALIGN_CENTER_HORIZONTAL | wxALIGN_BOTTOM);
}

void CSplashScreenEx::OnLeftDown(wxMouseEvent& event) {
    // Left presses arrive here in either style, so hiding is settled before the home page is
    // opened.
    if (m_style & CSS_HIDEONCLICK) {
        OnAnyPress(event);
        return;
    }
    if (!m_homePage.empty()) platform::OpenWithDesktop(m_homePage);
    event.Skip();
}

// Unlike Hide, this keeps the object alive, so the owner's pointer stays valid until Hide is
// called.
void CSplashScreenEx::OnAnyPress(wxEvent&) {
    // The press is swallowed: it only hides the window.
    wxFrame::Hide();
}
