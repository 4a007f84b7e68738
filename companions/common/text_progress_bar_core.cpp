/*
 * Holds a progress bar's numbers and turns them into rectangles, colours and text for a painter.
 * Position changes, steps included, go through SetPos, which compares the filled length in pixels
 * with the last one. MakePlan recomputes the boundary from the current state, so it needs the size
 * given by SetWindow or Resized.
 */
#include "companions/common/text_progress_bar_core.h"

#include <cstring>

void TextProgressBarCore::SetWindow(bool exists, int width, int height, bool vertical) {
    m_exists = exists;
    m_vertical = vertical;
    Resized(width, height);
}

// With the extent at -1, the next SetPos within the range asks for a repaint even if the position
// is unchanged.
void TextProgressBarCore::Resized(int width, int height) {
    m_width = width;
    m_height = height;
    m_filledExtent = -1;
}

// For example, 0x00640000 sets the limits 0 and 100.
int TextProgressBarCore::SetRange(uint32_t packed) {
    m_lower = static_cast<int>(packed & 0xFFFF);
    m_upper = static_cast<int>(packed >> 16);
    return 0;
}

int TextProgressBarCore::SetRange32(int lower, int upper) {
    m_lower = lower;
    m_upper = upper;
    return 0;
}

double TextProgressBarCore::Fraction() const {
    // An empty range fills nothing (and never divides by zero).
    if (m_lower >= m_upper) return 0.0;
    // Converted to double before subtracting, so widely spaced limits cannot overflow an int.
    // Position 50 in 0 to 200 gives 0.25.
    return (static_cast<double>(m_position) - m_lower) / (static_cast<double>(m_upper) - m_lower);
}

int TextProgressBarCore::SetPos(int position) {
    // Without a window the position is not stored either.
    if (!m_exists) return -1;
    const int old = m_position;
    m_position = position;
    const int extent = static_cast<int>(Fraction() * (m_vertical ? m_height : m_width));
    // The new position is kept even when nothing is repainted. At width 50 and range 0 to 100,
    // positions 10 and 11 both fill 5 pixels.
    if (extent == m_filledExtent) return old;
    m_filledExtent = extent;
    Repaint();
    return old;
}

int TextProgressBarCore::SetStep(int step) {
    const int old = m_step;
    m_step = step;
    return old;
}

int TextProgressBarCore::GetRange(bool lower, BarRange* range) const {
    if (range) {
        range->lower = m_lower;
        range->upper = m_upper;
    }
    return lower ? m_lower : m_upper;
}

uint32_t TextProgressBarCore::SetTextColor(uint32_t color) {
    const uint32_t old = m_textColor;
    m_textColor = color;
    Repaint();
    return old;
}

uint32_t TextProgressBarCore::SetBarColor(uint32_t color) {
    Repaint();
    const uint32_t old = m_barColor;
    m_barColor = color;
    return old;
}

void TextProgressBarCore::SetShowText(bool show) {
    if (m_exists && show != m_showText) Repaint();
    m_showText = show;
}

void TextProgressBarCore::SetText(const std::string& text) {
    if (text == m_text) return;
    m_text = text;
    Repaint();
}

size_t TextProgressBarCore::GetText(char* buffer, size_t size) const {
    if (!buffer || size == 0) return 0;
    // One byte is reserved for the zero. With "aé" (3 bytes) and size 3, n starts at 2, inside the
    // "é", and steps back to 1, leaving "a".
    size_t n = m_text.size() < size - 1 ? m_text.size() : size - 1;
    // Back to the start of a character: never a part of a UTF-8 sequence.
    if (n < m_text.size())
        while (n > 0 && (static_cast<unsigned char>(m_text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, m_text.data(), n);
    buffer[n] = '\0';
    return n;
}

TextProgressBarCore::Plan TextProgressBarCore::MakePlan(uint32_t highlight, uint32_t window) const {
    Plan plan;
    if (m_lower >= m_upper) return plan;
    plan.paint = true;
    plan.barColor = m_barColor == kBarColorNone ? highlight : m_barColor;
    plan.background = m_background == kBarColorNone ? window : m_background;
    const double fraction = Fraction();
    plan.filled = plan.empty = BarRect {0, 0, m_width, m_height};
    if (m_vertical) {
        // A vertical bar fills from the bottom: height 80 at 0.25 puts the boundary at 60, with
        // the empty part above it.
        plan.filled.top = plan.filled.bottom - static_cast<int>(m_height * fraction);
        plan.empty.bottom = plan.filled.top;
    } else {
        plan.filled.right = plan.filled.left + static_cast<int>(m_width * fraction);
        plan.empty.left = plan.filled.right;
    }
    plan.drawText = m_showText && !m_vertical;
    if (plan.drawText) {
        // The percentage is cut, not rounded: one third shows as 33%.
        plan.text = m_text.empty() ? std::to_string(static_cast<int>(fraction * 100)) + "%" : m_text;
        // With no text colour set, each part's text takes the other part's fill colour, which
        // keeps it readable on both sides.
        plan.textOnFilled = m_textColor == kBarColorNone ? plan.background : m_textColor;
        plan.textOnEmpty = m_textColor == kBarColorNone ? plan.barColor : m_textColor;
    }
    return plan;
}
