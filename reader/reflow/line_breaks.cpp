#include "reader/reflow/line_breaks.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace reflow {

LineBreaks::LineBreaks(std::u16string_view text) {
    if (text.empty()) return;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> lines(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !lines) return;  // without the rules' data, breaks anywhere
    // The text is read where it lies.
    const icu::UnicodeString aliased(false, text.data(), static_cast<int32_t>(text.size()));
    lines->setText(aliased);
    m_start.assign(text.size(), 0);
    for (int32_t at = lines->next(); at != icu::BreakIterator::DONE; at = lines->next())
        if (static_cast<size_t>(at) < text.size()) m_start[static_cast<size_t>(at)] = kRuleBreak;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == u' ') m_start[i] = kSpace;
}

size_t LineBreaks::WrapAt(size_t lineStart, size_t overflowing) const {
    if (StartAllowed(overflowing)) return overflowing;
    // The last place on the line where the rules let a line start, after its first box that
    // is not a space (a line of spaces alone would be left).
    size_t ink = lineStart;
    while (ink < overflowing && m_start[ink] == kSpace) ++ink;
    for (size_t b = overflowing; b > ink + 1;) {
        --b;
        if (m_start[b] == kRuleBreak) return b;
    }
    return overflowing;
}

}  // namespace reflow
