#pragma once
// CCaptionButtonWnd: one of the main frame's six caption buttons, a small topmost tool window
// holding one flat image button. Its commands and its close go to the main window.
#include <wx/frame.h>

#include <functional>

#include "reader/ui/flat_button.h"

class CCaptionButtonWnd : public wxFrame {
public:
    // Pictures normal, over, pressed by id; the tooltip by string id.
    CCaptionButtonWnd(wxWindow* mainWindow, int commandId, int normal, int over, int pressed, int tipId);
    // Moves to (x, y) with the button's size; a restored frame takes x as the right edge
    // unless `keepX`.
    void Place(int x, int y, bool keepX);
    void SetImages(int tipId, int normal, int over, int pressed);
    // The picture a disabled button shows (0: none).
    void SetBackground(int bitmapId);
    void EnableButton(bool enable);
    bool IsButtonEnabled() const { return m_enabled; }
    void SetAlpha(int alpha);
    int Alpha() const { return m_alpha; }
    CFlatButton* Button() const { return m_button; }
    int CommandId() const { return m_commandId; }
    // Whether the main window is maximised in its own sense (set by the main window).
    std::function<bool()> m_parentMaximised;

private:
    wxWindow* m_main;
    CFlatButton* m_button = nullptr;
    int m_commandId;
    bool m_enabled = true;
    int m_alpha = 255;
};
