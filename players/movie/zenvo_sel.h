#pragma once
// CZenvoSel: a small list that pops up over everything without taking the focus; the movie
// bar's buttons show their tooltip in it. It unfolds from its anchor corner, keeps the
// pointer while it shows, closes when the pointer leaves (if asked) or on a click, and
// deletes itself when closed.
#include <wx/bitmap.h>
#include <wx/font.h>
#include <wx/popupwin.h>
#include <wx/timer.h>

#include <cstdint>
#include <vector>

#include "players/movie/bar_rules.h"

class CZenvoSel : public wxPopupWindow {
public:
    CZenvoSel();
    ~CZenvoSel() override;

    void Initialize();
    void AddEntry(const wxString& text, unsigned id);
    void CenterPos(bool horizontally, bool vertically) {
        m_centerH = horizontally;
        m_centerV = vertically;
    }
    void Shift(int rows) { m_shift = rows; }
    // Shows the list at `point` (screen) for `parent`, which gets `message` with the chosen
    // row's id. A size of width 0 sizes the list to its texts. The colours of the list are
    // its own: the five colours a caller gives are not used. False when the window cannot be
    // made.
    bool Show(wxWindow* parent, unsigned message, const wxPoint& point, const wxSize& size, bool closeOnLeave,
              bool selectable, int leaveMargin, int anchorMode, int unfoldMode, int unfoldDelayMs, int unfoldStep,
              uint32_t rowColour = 0, uint32_t chosenColour = 0, uint32_t textColour = 0,
              uint32_t chosenTextColour = 0, uint32_t borderColour = 0);
    using wxPopupWindow::Show;
    // Sizes and places the list and starts its unfolding.
    void SetWindowSize();
    // Closes the list; it is deleted once its window is gone.
    void ClosePopup();

    const movie::PopupRect& GetPopupRect() const { return m_rect; }
    int GetRowHeight() const { return m_rowHeight; }
    bool IsUnfolding() const { return m_unfoldTimer.IsRunning(); }

    // The unfold delay never runs faster than the display can show a step.
    static constexpr int kMinUnfoldMs = 16;

private:
    void UnfoldStep();
    void Release();
    bool Outside(const wxPoint& screen) const;
    void PassToParent(wxEventType type, const wxPoint& screen);
    void OnPaint(wxPaintEvent&);
    void OnMotion(wxMouseEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnFocusLost(wxFocusEvent&);
    void OnCaptureLost(wxMouseCaptureLostEvent&);

    int m_shift = -999;
    bool m_closeOnLeave = false;
    bool m_selectable = false;
    bool m_centerH = false;
    bool m_centerV = false;
    int m_leaveMargin = 0;
    int m_unfoldStep = 1;
    int m_unfoldDelay = 1;
    int m_pressedRow = -1;
    int m_hoverRow = -1;
    int m_listWidth = 0;
    int m_rowHeight = 0;
    bool m_fixedSize = false;
    movie::PopupRect m_rect;
    int m_anchorX = 0, m_anchorY = 0;
    unsigned m_message = 0;
    wxWindow* m_owner = nullptr;
    std::vector<unsigned> m_ids;
    std::vector<wxString> m_texts;
    wxFont m_font;
    int m_anchorMode = 1;
    int m_unfoldMode = 0;
    std::vector<movie::PopupRect> m_steps;
    size_t m_step = 0;
    wxTimer m_unfoldTimer;
    bool m_closing = false;
};
