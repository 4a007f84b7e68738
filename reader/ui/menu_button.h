#pragma once
// Two small owner-drawn buttons of the shell. CMenuButton: an image button whose rightmost
// 14 pixels open a menu of radio items (the main toolbar's pen width); a press elsewhere
// toggles it. CColorButton: a colour swatch, or "Auto" on white when no colour is chosen.
#include <wx/control.h>
#include <wx/menu.h>

#include <array>
#include <functional>
#include <memory>

#include "gfx/image.h"

class CTipPopup;

class CMenuButton : public wxControl {
public:
    // Width of the arrow area at the right edge.
    static constexpr int kArrowWidth = 14;

    // The parent receives the menu's commands.
    CMenuButton(const wxString& text, const wxRect& rect, wxWindow* parent, int id);
    ~CMenuButton() override;

    // Pictures by id of the language library; an id of 0 or a missing picture drops all
    // four. The button takes the first picture's size where it stands.
    bool SetBitmaps(int normal, int pressed, int hover, int disabled, uint32_t key);
    bool AddMenuItem(int id, const wxString& text);
    void SetRadioCheck(int position);
    int RadioCheck() const;
    void SetTooltip(int stringId);
    // What a press and release on the face does (the scribble tool for the pen button).
    void SetAction(std::function<void()> action) { m_action = std::move(action); }
    // Where the keyboard goes after the menu (the active view).
    void SetFocusTarget(std::function<wxWindow*()> target) { m_focusTarget = std::move(target); }

    bool IsPressed() const { return m_pressed; }
    void SetPressed(bool pressed);
    bool IsMenuOpen() const { return m_menuOpen; }
    bool HasPictures() const { return static_cast<bool>(m_pictures[0]); }
    bool Enable(bool enable = true) override;

protected:
    // Shows the menu below the button and gives the chosen id (wxID_NONE for none).
    virtual int TrackMenu(wxMenu& menu, const wxPoint& at);
    wxSize DoGetBestSize() const override;

private:
    void OnPaint(wxPaintEvent&);
    void OnLeftDown(wxMouseEvent&);
    void OnLeftUp(wxMouseEvent&);
    void OnMotion(wxMouseEvent&);
    void OnLeave(wxMouseEvent&);

    wxMenu m_menu;
    bool m_pressed = false;
    bool m_menuOpen = false;
    bool m_hasItems = false;
    bool m_hover = false;
    wxWindow* m_target;
    std::array<std::shared_ptr<gfx::Image>, 4> m_pictures;  // normal, hover, pressed, disabled
    uint32_t m_key = 0;
    std::unique_ptr<CTipPopup> m_tip;
    std::function<void()> m_action;
    std::function<wxWindow*()> m_focusTarget;
};

class CColorButton : public wxControl {
public:
    CColorButton(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size);
    // 0x00BBGGRR, or -1 for automatic (white with "Auto"). Callers repaint.
    void SetColor(long colour);
    uint32_t Color() const { return m_colour; }
    bool IsAutomatic() const { return m_automatic; }
    bool Enable(bool enable = true) override;

private:
    void OnPaint(wxPaintEvent&);
    uint32_t m_colour = 0xFFFFFF;
    bool m_automatic = false;
};
