#pragma once
// CFlatButton and CBmpButton: the reader's owner-drawn buttons. Both draw through gfx into a
// back buffer and only blit it. What lies under a see-through button (or behind CBmpButton's
// transparent pixels) is rendered by the parent on request: nothing reads the screen.
#include <wx/control.h>
#include <wx/popupwin.h>
#include <wx/timer.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "gfx/image.h"
#include "gfx/surface.h"
#include "reader/ui/button_draw.h"

// Renders what the parent shows at a rectangle of its client area (the button's place).
using BackgroundSource = std::function<gfx::Image(const wxRect& area)>;

// A picture of the active language library by id (bitmaps/<id>.png); null, and a log line,
// when missing.
std::shared_ptr<gfx::Image> LoadLibraryPicture(int id);

// The small tooltip popup of the shell's buttons: one line, shown 100 ms after the pointer
// came to rest on its owner, gone when the pointer leaves or presses.
class CTipPopup {
public:
    explicit CTipPopup(wxWindow* owner);
    ~CTipPopup();
    void SetText(const std::string& text) { m_text = text; }
    const std::string& Text() const { return m_text; }
    void Activate(bool on);
    bool Active() const { return m_active; }
    // The wait before the tip shows (0: at once) and, when above 0, how long it stays.
    void SetTiming(int delayMs, int showMs);
    void OnEnter();
    // Shows the tip at the pointer now (again, when it shows already).
    void ShowAtPointer();
    void Hide();
    bool Shown() const;

private:
    void Show();
    wxWindow* m_owner;
    wxPopupWindow* m_popup = nullptr;
    wxTimer m_timer;
    wxTimer m_hideTimer;
    int m_delayMs = 100;
    int m_showMs = 0;
    std::string m_text;
    bool m_active = false;
};

class CFlatButton : public wxControl {
public:
    CFlatButton(wxWindow* parent, int id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, bool checkBox = false);
    ~CFlatButton() override;

    // Pictures by id of the active language library: over, normal (or kGreyOfFirst /
    // kDarkerOfFirst), pressed; 0 means none. Returns as SetImageHandles.
    int SetImages(int over, uint32_t overKey, int normal, uint32_t normalKey, int pressed, uint32_t pressedKey);
    int SetImageHandles(const gfx::Image* over, uint32_t overKey, const gfx::Image* normal, int normalDerived,
                        uint32_t normalKey, const gfx::Image* pressed, uint32_t pressedKey);
    // Margins 0 and the size of the first picture, without moving.
    void FitToImage();
    int SetImagePlacement(unsigned placement, bool redraw = true);
    int SetPressShift(unsigned kind, bool redraw = true);
    void SetBorderOnHover(bool on, bool redraw = true);
    void SetFocusFrame(bool on, bool redraw = true);
    void SetChecked(bool checked, bool redraw = true);
    bool IsChecked() const { return m_core.IsChecked(); }
    void SetBackImage(const gfx::Image* image, uint32_t key);
    void SetSeeThrough(BackgroundSource source, bool redraw = true);
    void SetColours(int pair, uint32_t back, uint32_t fore);
    void SetTipText(const std::string& text, bool activate = true);
    void SetTipText(int stringId, bool activate = true);
    void EnableTip(bool activate);
    const std::string& TipText() const { return m_tip.Text(); }
    bool Enable(bool enable = true) override;

    CFlatButtonCore& Core() { return m_core; }
    bool IsOver() const { return m_over; }
    bool IsHeld() const { return m_held; }
    // The drawing of the current state, as painted.
    gfx::Surface* Render();

protected:
    wxSize DoGetBestSize() const override;

private:
    void OnPaint(wxPaintEvent&);
    void OnLeftDown(wxMouseEvent&);
    void OnLeftUp(wxMouseEvent&);
    void OnMotion(wxMouseEvent&);
    void OnLeave(wxMouseEvent&);
    void EndHover();

    CFlatButtonCore m_core;
    std::unique_ptr<gfx::Surface> m_buffer;
    BackgroundSource m_backgroundSource;
    gfx::Image m_under;
    bool m_underCaptured = false;
    bool m_over = false;
    bool m_held = false;
    CTipPopup m_tip;
};

// A flat image button set up as the toolbars and panels use it: pictures over, normal,
// pressed with one key colour, fitted to its picture, placed at the origin, no press shift,
// no hover border, with the tooltip text when given.
CFlatButton* CreateImageButton(wxWindow* parent, int id, const wxRect& rect, int normal, int over,
                               int pressed, const std::string& tip, bool checkBox, uint32_t key);
// The same with the tooltip's string id (a missing or empty string means no tooltip).
CFlatButton* CreateImageButtonEx(wxWindow* parent, int id, const wxRect& rect, int normal, int over,
                                 int pressed, int tipStringId, bool checkBox, uint32_t key);

class CBmpButton : public wxControl {
public:
    CBmpButton(wxWindow* parent, int id, const wxPoint& pos = wxDefaultPosition);
    // Pictures by id (0 none): PNG pictures with `png`, else bitmaps of the language library.
    void SetImages(int normal, int pressed, int over, int disabled, bool png);
    void SetImageHandles(std::array<std::shared_ptr<gfx::Image>, 4> images);
    void SetBackgroundSource(BackgroundSource source) { m_backgroundSource = std::move(source); }
    // Drops the saved background (not while checked), so the next drawing takes it anew.
    void ReleaseBackground();
    void ResetCheck();
    bool GetCheck() const { return m_checked; }
    bool Enable(bool enable = true) override;
    gfx::Surface* Render();

private:
    void OnPaint(wxPaintEvent&);
    void OnLeftDown(wxMouseEvent&);
    void OnLeftUp(wxMouseEvent&);

    std::array<std::shared_ptr<gfx::Image>, 4> m_images;
    std::unique_ptr<gfx::Surface> m_buffer;
    BackgroundSource m_backgroundSource;
    gfx::Image m_background;
    bool m_backgroundSaved = false;
    bool m_held = false;
    bool m_over = false;
    bool m_checked = false;
};
