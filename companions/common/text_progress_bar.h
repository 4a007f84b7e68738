#pragma once
// The updater's progress bar with a text across its filled boundary, and its icon picture.
// The bar's state lives in TextProgressBarCore; this window sizes it, forwards the
// operations and paints the core's plan: composed on an off-screen surface and copied to the
// screen in one block, so a stream of progress reports does not flicker.
#include <wx/bitmap.h>
#include <wx/window.h>

#include <string>

#include "companions/common/text_progress_bar_core.h"

class TextProgressBar : public wxWindow {
public:
    TextProgressBar(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, bool vertical = false);

    int SetRange(uint32_t packed) { return m_core.SetRange(packed); }
    int SetRange32(int lower, int upper) { return m_core.SetRange32(lower, upper); }
    int SetPos(int position) { return m_core.SetPos(position); }
    int DeltaPos(int increment) { return m_core.DeltaPos(increment); }
    int SetStep(int step) { return m_core.SetStep(step); }
    int StepIt() { return m_core.StepIt(); }
    int GetRange(bool lower, BarRange* range) const { return m_core.GetRange(lower, range); }
    int GetPos() const { return m_core.GetPos(); }
    uint32_t SetTextColor(uint32_t color) { return m_core.SetTextColor(color); }
    uint32_t SetBarColor(uint32_t color) { return m_core.SetBarColor(color); }
    void SetShowText(bool show) { m_core.SetShowText(show); }
    void SetText(const std::string& text) { m_core.SetText(text); }
    size_t GetText(char* buffer, size_t size) const { return m_core.GetText(buffer, size); }
    const TextProgressBarCore& Core() const { return m_core; }

private:
    void OnPaint(wxPaintEvent& event);

    TextProgressBarCore m_core;
};

// A picture of the language library's bitmap `id` at the given size, drawn at the top left;
// it repaints when it is enabled or disabled.
class IconPicture : public wxWindow {
public:
    IconPicture(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size);
    // True when the bitmap loaded.
    bool LoadIcon(int id, int width, int height);
    bool Enable(bool enable = true) override;

private:
    wxBitmap m_icon;
};
