#pragma once
// The state of the updater's progress bar that carries a text across its filled boundary,
// without its window: the range, position and step with the results the progress-bar
// operations give, the text and colours, and the filled-extent test that spares a repaint
// when the boundary does not move a whole pixel. The window (TextProgressBar) paints what
// Plan() gives and repaints when the core asks.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Colours as the system's colour values: 0x00BBGGRR.
constexpr uint32_t BarRgb(int r, int g, int b) {
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16;
}
// The value that stands for "no colour" in every colour field.
constexpr uint32_t kBarColorNone = 0xFF000000;

struct BarRange {
    int lower = 0;
    int upper = 0;
};

struct BarRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

class TextProgressBarCore {
public:
    // Asked for a repaint (with erase) of the whole window.
    std::function<void()> repaint;

    // The window's existence and client size; a resize forgets the filled extent.
    void SetWindow(bool exists, int width, int height, bool vertical);
    void Resized(int width, int height);

    // Low word the lower limit, high word the upper one.
    int SetRange(uint32_t packed);
    int SetRange32(int lower, int upper);
    // The old position; -1 when there is no window yet.
    int SetPos(int position);
    int DeltaPos(int increment) { return SetPos(m_position + increment); }
    // The old step.
    int SetStep(int step);
    int StepIt() { return SetPos(m_position + m_step); }
    // Fills `range` when given; the lower limit when `lower`, else the upper one.
    int GetRange(bool lower, BarRange* range) const;
    int GetPos() const { return m_position; }
    // The old colour.
    uint32_t SetTextColor(uint32_t color);
    uint32_t SetBarColor(uint32_t color);
    void SetBackgroundColor(uint32_t color) { m_background = color; }
    void SetShowText(bool show);
    bool ShowText() const { return m_showText; }
    // Stores the text and repaints when it differs from the stored one.
    void SetText(const std::string& text);
    const std::string& Text() const { return m_text; }
    // Copies the text into a buffer of `size` bytes with its terminating zero, cut before a
    // character that does not fit whole; the number of bytes copied (without the zero).
    size_t GetText(char* buffer, size_t size) const;
    // The filled width (height for a vertical bar) at the last position change; -1 after a
    // resize.
    int FilledExtent() const { return m_filledExtent; }

    // What a paint draws. Nothing at all when the range is empty.
    struct Plan {
        bool paint = false;
        BarRect filled, empty;
        uint32_t barColor = 0, background = 0;
        bool drawText = false;
        std::string text;
        uint32_t textOnFilled = 0, textOnEmpty = 0;
    };
    // `highlight` and `window` are the system's colours for the "none" values.
    Plan MakePlan(uint32_t highlight, uint32_t window) const;

private:
    double Fraction() const;
    void Repaint() {
        if (m_exists && repaint) repaint();
    }

    int m_position = 0;
    int m_step = 1;
    int m_upper = 100;
    int m_lower = 0;
    uint32_t m_textColor = kBarColorNone;
    std::string m_text;
    bool m_showText = true;
    int m_filledExtent = -1;
    uint32_t m_barColor = BarRgb(50, 84, 108);
    uint32_t m_background = kBarColorNone;
    bool m_exists = false;
    bool m_vertical = false;
    int m_width = 0, m_height = 0;
};
