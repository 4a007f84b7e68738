/*
 * Works out a memo note's geometry, text limits and undo as plain calculations on the values
 * passed in, with no window calls. HitTest judges a press against the layout LayoutFor gave for
 * the same client size. Collapse returns the rectangle that Expand and SizedRect later take as
 * their saved one, so the caller has to keep it in between. OneStepUndo alone holds state, and it
 * must hear of user edits in order to tell continued typing from a new change.
 */
#include "reader/pageview/memo_note_rules.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "reader/document/annotation.h"

namespace memonote {

Layout LayoutFor(int width, int height) {
    Layout l{};
    // The edit leaves a one-pixel border and the title strip with its line.
    l.edit = {1, kTitleHeight + 1, std::max(1, width - 1), std::max(kTitleHeight + 1, height - 1)};
    // Right to left: delete, collapse, font size, 4 pixels apart.
    int x = width - 7 - kButtonSize;
    // A width of 150 puts delete at x 133 to 143, collapse at 119 to 129 and font size at 105 to
    // 115.
    for (int i = 2; i >= 0; --i) {
        l.buttons[i] = {x, 4, x + kButtonSize, 4 + kButtonSize};
        x -= 4 + kButtonSize;
    }
    return l;
}

HitPart HitTest(const Layout& layout, int width, int height, bool collapsed, POINT p) {
    // Order matters: the grip's corner overlaps the edit, so at 150 x 150 a press at (140, 140) is
    // Grip, not Edit. A collapsed note has Title and Body alone.
    if (!collapsed) {
        for (const RECT& b : layout.buttons)
            if (Contains(b, p)) return HitPart::Button;
        if (p.x >= width - kGripSize && p.y >= height - kGripSize && p.x < width && p.y < height)
            return HitPart::Grip;
        if (Contains(layout.edit, p)) return HitPart::Edit;
    }
    return p.y < kTitleHeight ? HitPart::Title : HitPart::Body;
}

MoveVerdict JudgeMove(const RECT& noteRect, const RECT& pageRect, POINT newTopLeft) {
    if (IsEmpty(noteRect) || IsEmpty(pageRect)) return MoveVerdict::Ignore;
    return Contains(pageRect, newTopLeft) ? MoveVerdict::Accept : MoveVerdict::Revert;
}

RECT SizedRect(const RECT& current, int width, int height, const RECT& saved, const RECT& before) {
    if (width >= kMinWidth && height >= kMinHeight)
        return {current.left, current.top, current.left + width, current.top + height};
    if (!IsEmpty(saved)) return saved;
    // `before` may itself be under the minimum, so its size is checked before it is taken.
    if (!IsEmpty(before) && Width(before) >= kMinWidth && Height(before) >= kMinHeight) return before;
    return {current.left, current.top, current.left + kDefaultWidth, current.top + kDefaultHeight};
}

FoldResult Collapse(const RECT& current, int pictureWidth, int pictureHeight) {
    return {{current.left, current.top, current.left + pictureWidth, current.top + pictureHeight}, current};
}

FoldResult Expand(const RECT& current, const RECT& saved) {
    if (IsEmpty(saved)) return {current, saved};
    return {{current.left, current.top, current.left + Width(saved), current.top + Height(saved)}, saved};
}

std::optional<int> ParseFontHeight(const std::u16string& text) {
    size_t i = 0, end = text.size();
    while (i < end && (text[i] == u' ' || text[i] == u'\t')) ++i;
    while (end > i && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
    if (i == end) return std::nullopt;
    if (text[i] == u'+') ++i;
    if (i == end) return std::nullopt;
    int64_t value = 0;
    for (; i < end; ++i) {
        if (text[i] < u'0' || text[i] > u'9') return std::nullopt;  // letters, a minus sign
        // Held at 1000000 so that a long run of digits can't overflow.
        value = std::min<int64_t>(value * 10 + (text[i] - u'0'), 1000000);
    }
    if (value == 0) return std::nullopt;
    return static_cast<int>(std::clamp<int64_t>(value, kMinMemoFontHeight, kMaxMemoFontHeight));
}

int ReflowNoteTop(int y, int scroll) {
    // Subtracted in 64 bits, since y minus a negative scroll can pass the int range.
    const int64_t top = int64_t(y) - scroll;
    return static_cast<int>(std::clamp<int64_t>(top, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool ReflowNoteShown(int y, int scroll, int clientHeight) {
    const int64_t top = int64_t(y) - scroll;
    return top >= 0 && top <= clientHeight;
}

Insertion Insert(const std::u16string& text, size_t from, size_t to, const std::u16string& inserted, size_t limit) {
    to = std::min(to, text.size());
    from = std::min(from, to);
    std::u16string clean;
    clean.reserve(std::min(inserted.size(), limit));
    for (char16_t c : inserted)
        if (c != 0) clean.push_back(c);
    const size_t kept = text.size() - (to - from);
    // Replaced text gives its room back: with limit 10 and 2 of 8 characters selected, 6 are kept
    // and 4 more fit. A kept text already at or over the limit leaves no room.
    const size_t room = kept >= limit ? 0 : limit - kept;
    Insertion out;
    if (clean.size() > room) {
        clean.resize(room);
        // Never leave half of a surrogate pair at the cut.
        if (!clean.empty() && clean.back() >= 0xD800 && clean.back() <= 0xDBFF) clean.pop_back();
        out.fits = false;
    }
    out.text = text.substr(0, from) + clean + text.substr(to);
    out.caret = from + clean.size();
    return out;
}

void OneStepUndo::Changed(const std::u16string& before, const std::u16string& after) {
    // The change as one replaced span: common head and tail stripped.
    size_t head = 0;
    while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
    size_t tail = 0;
    // Bounded by what the head left, so no character counts twice: "aa" to "aaa" gives head 2,
    // tail 0, added 1, and the sizes below can't go under zero.
    while (tail < before.size() - head && tail < after.size() - head &&
           before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    const size_t removed = before.size() - head - tail;
    const size_t added = after.size() - head - tail;
    const bool typed = removed == 0 && added > 0;
    // Typing "c" and then "d" after "ab" keeps "ab" as the undo text: the second change starts at
    // 3, where the first run ended.
    if (!(m_can && m_typing && typed && head == m_runEnd)) m_before = before;
    m_typing = typed;
    m_runEnd = head + added;
    m_can = true;
}

void OneStepUndo::Reset() {
    m_before.clear();
    m_can = false;
    m_typing = false;
}

std::optional<std::u16string> OneStepUndo::Undo(const std::u16string& current) {
    if (!m_can) return std::nullopt;
    std::u16string back = std::move(m_before);
    m_before = current;  // undoing again gives the edit back
    m_typing = false;
    return back;
}

}  // namespace memonote
