#pragma once
// Where a reflowed line may end. Lines break where the Unicode line-breaking rules allow (after
// a space or a hyphen, between two Korean syllables or CJK characters, around a figure), never
// inside a word, unless the word alone is wider than the line. The paginated layout, the
// column layout and the text settings dialog's preview all wrap this way.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct DocTextLayer;

namespace reflow {

// The object a box of a reflowed text stands for, in the rules' terms.
inline constexpr char16_t kFigureBox = u'\uFFFC';

class LineBreaks {
public:
    // Breaks anywhere: every box may start a line.
    LineBreaks() = default;
    // `text`: one UTF-16 unit a laid-out box, in the order the boxes are laid out (a figure
    // as kFigureBox, a line feed as itself).
    explicit LineBreaks(std::u16string_view text);

    // Whether a line may start at box i. A space may always take a new line (the layouts
    // carry an overflowing space there as they always have).
    bool StartAllowed(size_t i) const { return i >= m_start.size() || m_start[i] != 0; }

    // Box `overflowing` does not fit on the line of boxes [lineStart, overflowing): the box
    // the next line starts at. That is `overflowing` itself where a line may start there, else
    // the start of the word it ends, else (a word wider than the line, or one after nothing
    // but spaces) `overflowing` again.
    size_t WrapAt(size_t lineStart, size_t overflowing) const;

private:
    enum : uint8_t { kInside = 0, kRuleBreak = 1, kSpace = 2 };
    std::vector<uint8_t> m_start;  // a box each; empty: anywhere
};

// What identifies a laid-out text without reading all of it: the book's text objects (where
// they lie and how many), the reading direction, and a sample of its characters.
struct LaidOutTextKey {
    const void* objects = nullptr;
    size_t count = 0;
    bool leftToRight = true;
    uint64_t sample = 0;
    bool operator==(const LaidOutTextKey&) const = default;
};

// The key of a book's text as a view lays it out.
LaidOutTextKey TextKeyOf(const DocTextLayer& layer, bool leftToRight);

// The breaks of the text `make` gives, kept for the last few texts asked for (by their keys):
// a resize or a new line gap lays the same book out again, and applying the rules costs more
// than the layout itself. Safe from any thread.
std::shared_ptr<const LineBreaks> SharedLineBreaks(const LaidOutTextKey& key,
                                                   const std::function<std::u16string()>& make);

}  // namespace reflow
