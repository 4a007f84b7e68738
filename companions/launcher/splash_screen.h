#pragma once
// CSplashScreenEx: the launcher's borderless, shaped window that shows one picture of its
// language library with the key colour cut away, one line of text near the bottom, and fades
// in and out where the desktop composites windows. A click opens the product's home page.
#include <wx/bitmap.h>
#include <wx/font.h>
#include <wx/frame.h>

#include <functional>
#include <string>

// Style bits.
enum : unsigned {
    CSS_FADEIN = 1,
    CSS_FADEOUT = 2,
    CSS_SHADOW = 4,  // desktops draw shadows themselves; kept for the callers' sake
    CSS_CENTERSCREEN = 8,
    CSS_CENTERAPP = 16,
    CSS_HIDEONCLICK = 32,
};

class CSplashScreenEx : public wxFrame {
public:
    CSplashScreenEx();

    bool Create(wxWindow* parent, const wxString& text, unsigned timeout, unsigned style);
    // Loads picture `id` of the active language library; the key colour (red, green, blue)
    // becomes the window's shape. Any of them -1: no shape. False when there is no picture.
    bool SetBitmap(int id, int red, int green, int blue);
    void SetText(const wxString& text);
    // Sizes the window to the picture, centres it and shows it. `pump` keeps the window
    // painted during a fade (the launcher has no running event loop of its own).
    void Show(const std::function<void(int)>& pump = nullptr);
    // Hides and destroys the window; the object deletes itself afterwards.
    void Hide(const std::function<void(int)>& pump = nullptr);

    // Address a click opens (the deployment's home page setting).
    void SetHomePage(const std::string& url) { m_homePage = url; }

private:
    void OnPaint(wxPaintEvent&);
    void OnLeftDown(wxMouseEvent& event);
    void OnAnyPress(wxEvent& event);
    void Fade(int from, int to, int durationMs, const std::function<void(int)>& pump);

    wxWindow* m_parent = nullptr;
    unsigned m_style = 0;
    unsigned m_timeout = 2000;
    wxString m_text;
    wxBitmap m_bitmap;
    wxFont m_font;
    std::string m_homePage;
};
