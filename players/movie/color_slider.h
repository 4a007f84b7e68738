#pragma once
// CColorSliderCtrl: the movie bar's seek and volume sliders. A track with a thumb drawn in one
// colour (hatched while the pointer is on it, it is held or it has the focus); a click off the
// thumb makes it jump there. Every movement is reported to the player as (message, code, 0):
// 3 for a jump, 1 while it is dragged or moved by an arrow key or the wheel (reported before it
// moves), 2 at the end of a drag. The player reads the position when the report arrives.
#include <wx/control.h>

#include <cstdint>

class CColorSliderCtrl : public wxControl {
public:
    CColorSliderCtrl() = default;
    ~CColorSliderCtrl() override;
    bool Create(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size);

    void SetRange(int minimum, int maximum);
    int GetRangeMax() const { return m_max; }
    int GetPos() const { return m_pos; }
    void SetPos(int pos);
    void SetLineSize(int size) { m_lineSize = size; }
    void SetPageSize(int size) { m_pageSize = size; }
    // 0xRRGGBB; the light and dark shades follow.
    void SetThumbColor(uint32_t rgb);
    uint32_t GetThumbColor() const { return m_thumb; }
    // The window that receives the reports, with their message.
    void SetNotifyTarget(wxWindow* target, unsigned message) {
        m_target = target;
        m_message = message;
    }
    bool IsDragging() const { return m_dragging; }
    wxRect GetThumbRect() const;

    static constexpr int kThumbWidth = 10;

protected:
    wxSize DoGetBestSize() const override { return {100, 20}; }
    bool AcceptsFocus() const override { return IsEnabled(); }

private:
    int PosForThumbLeft(int left) const;
    void Notify(int code);
    void MoveBy(int delta);
    void OnPaint(wxPaintEvent&);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnWheel(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent&);

    uint32_t m_thumb = 0;
    uint32_t m_light = 0;
    uint32_t m_dark = 0;
    wxWindow* m_target = nullptr;
    bool m_dragging = false;
    bool m_hot = false;
    unsigned m_message = 0;
    int m_min = 0, m_max = 100, m_pos = 0;
    int m_lineSize = 1, m_pageSize = 10;
    int m_grab = 0;  // where the thumb was taken, from its left edge
};
