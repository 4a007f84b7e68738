#pragma once
// The main frame's caption strip: one small topmost tool window hung at the frame's top-left
// corner (left of it while the frame is restored), holding the six caption buttons one under
// another. One window rather than a window per button: each top-level window is one more
// round with the toolkit and the window manager as the frame first shows. The buttons'
// commands and the strip's close go to the main window.
#include <wx/frame.h>

#include <array>
#include <functional>

#include "reader/ui/flat_button.h"

class CCaptionStripWnd;

// CCaptionButtonWnd: one caption button of the strip, holding one flat image button.
class CCaptionButtonWnd : public wxWindow {
public:
    // Pictures normal, over, pressed by id; the tooltip by string id.
    CCaptionButtonWnd(CCaptionStripWnd* strip, int commandId, int normal, int over, int pressed,
                      int tipId);
    void SetImages(int tipId, int normal, int over, int pressed);
    // The picture a disabled button shows (0: none).
    void SetBackground(int bitmapId);
    void EnableButton(bool enable);
    bool IsButtonEnabled() const { return m_enabled; }
    CFlatButton* Button() const { return m_button; }
    int CommandId() const { return m_commandId; }

private:
    CFlatButton* m_button = nullptr;
    int m_commandId;
    bool m_enabled = true;
};

class CCaptionStripWnd : public wxFrame {
public:
    static constexpr int kButtonCount = 6;
    explicit CCaptionStripWnd(wxWindow* mainWindow);
    // Pictures normal, over, pressed by id; the tooltip by string id.
    CCaptionButtonWnd* AddButton(int commandId, int normal, int over, int pressed, int tipId);
    // Stacks the shown buttons from the frame's corner (x, y) down: a restored frame takes x
    // as the strip's right edge (its buttons aligned to it) unless `keepX`.
    void Place(int x, int y, bool keepX);
    void SetAlpha(int alpha);
    int Alpha() const { return m_alpha; }
    // Whether the main window is maximised in its own sense (set by the main window).
    std::function<bool()> m_parentMaximised;

private:
    wxWindow* m_main;
    std::array<CCaptionButtonWnd*, kButtonCount> m_buttons{};
    int m_count = 0;
    int m_alpha = 255;
};
