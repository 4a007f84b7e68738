#include "reader/reflow/line_breaks.h"

#include "doclib/kvr_records.h"
#include "reader/document/viewer_document.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <mutex>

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

LaidOutTextKey TextKeyOf(const DocTextLayer& layer, bool leftToRight) {
    LaidOutTextKey key;
    key.objects = layer.objects.data();
    key.count = layer.objects.size();
    key.leftToRight = leftToRight;
    // About 4,000 objects' characters and kinds spread over the text (a short text whole),
    // folded (FNV-1a).
    uint64_t hash = 1469598103934665603ull;
    const size_t step = std::max<size_t>(1, layer.objects.size() / 4096);
    for (size_t i = 0; i < layer.objects.size(); i += step) {
        const tagTEXT_OBJDATA* o = layer.objects[i];
        hash = (hash ^ (static_cast<uint64_t>(o->code) << 8 | o->flags)) * 1099511628211ull;
    }
    key.sample = hash;
    return key;
}

std::shared_ptr<const LineBreaks> SharedLineBreaks(const LaidOutTextKey& key,
                                                   const std::function<std::u16string()>& make) {
    struct Kept {
        LaidOutTextKey key;
        std::shared_ptr<const LineBreaks> breaks;
    };
    static std::mutex lock;
    static Kept kept[2];  // the paginated view's and the column's texts of the book read
    static size_t next = 0;
    {
        std::lock_guard guard(lock);
        for (const Kept& k : kept)
            if (k.breaks && k.key == key) return k.breaks;
    }
    auto breaks = std::make_shared<const LineBreaks>(make());
    std::lock_guard guard(lock);
    kept[next] = {key, breaks};
    next = (next + 1) % std::size(kept);
    return breaks;
}

}  // namespace reflow
