#pragma once
// CShapeBtn: a button of the movie bar drawn from pictures of the library (normal, hover and
// pressed faces). A click posts (message, id, 0) to the window it reports to; resting the
// pointer on it shows its tooltip text in a CZenvoSel popup.
#include <wx/bitmap.h>
#include <wx/cursor.h>
#include <wx/font.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <array>
#include <cstdint>

class CShapeBtn : public wxWindow {
public:
    CShapeBtn();
    ~CShapeBtn() override;

    // Faces by picture id; a hover or pressed id of 0 means the button has no such face. The
    // size follows the normal face. False when the normal face cannot be loaded.
    bool SetButtons(unsigned message, unsigned id, int normalId, int hoverId, int pressedId);
    // The window the click message goes to (the player).
    void SetTarget(wxWindow* target) { m_target = target; }
    using wxWindow::SetPosition;
    // The place in the parent; Locate moves the button there.
    void SetPosition(int x, int y) {
        m_placeX = x;
        m_placeY = y;
    }
    using wxWindow::SetSize;
    // The size is the normal face's: asking for another changes nothing.
    void SetSize(int, int) {}
    void Locate();
    // A caption drawn over the face. It is white on every face: the colours asked for are
    // not used.
    void SetText(const wxString& text, uint32_t normal = 0, uint32_t hover = 0, uint32_t pressed = 0);
    void SetTooltipText(const wxString& text) { m_tooltip = text; }
    const wxString& GetTooltipText() const { return m_tooltip; }
    // The library cursor shown over the button; 0 for the default.
    void SetCursorId(unsigned id) { m_cursorId = id; }
    void SetNormalFace();
    // Blinks between the normal and hover faces every 600 ms, or stops and shows the normal
    // face. 0 when the button has only its normal face.
    int Flash(bool on);

    int GetFace() const { return m_face; }
    bool IsPressed() const { return m_pressed; }
    wxPoint GetPlace() const { return {m_placeX, m_placeY}; }
    wxSize GetFaceSize() const { return {m_faceWidth, m_faceHeight}; }
    unsigned GetMessage() const { return m_message; }
    unsigned GetCommandId() const { return m_id; }

    static constexpr int kFlashTimerId = 101;
    static constexpr int kFlashMs = 600;
    static constexpr int kTooltipTimerId = 144;
    static constexpr int kTooltipMs = 700;
    // The tooltip shows this far below the pointer.
    static constexpr int kTooltipBelow = 24;

private:
    void ShowFace(int face);
    bool IsOver(const wxPoint& client) const;
    void Capture();
    void Release();
    void ShowTooltip();
    void OnPaint(wxPaintEvent&);
    void OnMotion(wxMouseEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent&);
    void OnTimer(wxTimerEvent& event);

    wxString m_tooltip;
    unsigned m_cursorId = 0;
    wxFont m_font;
    wxString m_text;
    unsigned m_id = 0;
    unsigned m_message = 0;
    bool m_pressed = false;
    bool m_hover = false;
    int m_placeX = 0, m_placeY = 0;
    int m_faceWidth = 0, m_faceHeight = 0;
    int m_face = 0;
    int m_lastFace = 0;
    std::array<wxBitmap, 3> m_faces;
    wxWindow* m_target = nullptr;
    wxTimer m_flashTimer;
    wxTimer m_tooltipTimer;
};

namespace movie {
// A picture of the movie player's library ("MirovelleU"); invalid when it is missing.
wxBitmap LoadFace(int id);
// A cursor of the library; invalid when it is missing.
wxCursor LoadCursor(int id);
}  // namespace movie
