#pragma once
// The rules of a memo's note window, apart from any window system: where its edit and buttons
// sit, which moves and sizes it accepts, how it collapses and expands, which font heights its
// font-size dialog takes, when a note over flowing text is shown, how much text it holds and
// its one-step undo. The note windows (reader/pageview/wx) only carry these out.
#include <optional>
#include <string>

#include "reader/common/reader_utils.h"

namespace memonote {

constexpr int kDefaultWidth = 150;
constexpr int kDefaultHeight = 150;
constexpr int kTitleHeight = 17;   // the title strip; the line under it is drawn at y = 17
constexpr int kButtonSize = 10;
constexpr int kGripSize = 15;      // the resize grip at the bottom-right corner
constexpr int kMinWidth = 100;     // a smaller note takes its saved rectangle back
constexpr int kMinHeight = 50;
// The most characters a note holds (the book's memo record keeps no more).
constexpr size_t kTextLimit = 16382;

constexpr int kEditId = 10000;
constexpr int kFontButtonId = 10001;
constexpr int kCollapseButtonId = 10002;
constexpr int kDeleteButtonId = 10003;
constexpr int kReflowDeleteButtonId = 11003;

inline bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
inline bool Contains(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
inline int Width(const RECT& r) { return r.right - r.left; }
inline int Height(const RECT& r) { return r.bottom - r.top; }

// Where the edit and the three buttons (font size, collapse, delete) of a note of client size
// (width, height) sit, as (left, top, right, bottom).
struct Layout {
    RECT edit;
    RECT buttons[3];
};
Layout LayoutFor(int width, int height);

// The part of a note a press at `p` (client coordinates) lands on.
enum class HitPart { Edit, Button, Grip, Title, Body };
HitPart HitTest(const Layout& layout, int width, int height, bool collapsed, POINT p);

// A page note moved to a new top-left corner (view coordinates).
enum class MoveVerdict {
    Ignore,   // no note or page rectangle yet: the note stays where it was put
    Accept,   // the note rectangle follows
    Revert,   // the corner left the page: back to the note rectangle, the view repainted
};
MoveVerdict JudgeMove(const RECT& noteRect, const RECT& pageRect, POINT newTopLeft);

// The rectangle a note takes for a new size while expanded: the size itself, or the saved
// rectangle when the size is under 100 x 50 (without a saved rectangle, `before`, the note's
// rectangle before this size; never an empty one).
RECT SizedRect(const RECT& current, int width, int height, const RECT& saved, const RECT& before);

// Collapse and expand: the rectangle the note takes and the one it keeps for later.
struct FoldResult {
    RECT rect;
    RECT saved;
};
// Collapsing keeps the whole rectangle and shrinks to the title picture at the same corner.
FoldResult Collapse(const RECT& current, int pictureWidth, int pictureHeight);
// Expanding takes the saved size back at the current corner (no saved size: as it is).
FoldResult Expand(const RECT& current, const RECT& saved);

// The font height a font-size dialog's text asks for: none for letters, 0, negative numbers
// or an empty text (the dialog then stays open); numbers out of the offered range are held
// to it.
std::optional<int> ParseFontHeight(const std::u16string& text);

// Whether a note over flowing text at document y `y` shows in a view scrolled to `scroll`
// whose client area is `clientHeight` high: not above the view's top nor below its bottom.
bool ReflowNoteShown(int y, int scroll, int clientHeight);
// The note's top in the view (clamped to int).
int ReflowNoteTop(int y, int scroll);

// The text an edit ends with when `inserted` is put at [from, to) of `text` under the limit:
// what does not fit is cut off (the caller tells the user); `fits` is false then. Zero
// characters (binary clipboard text) are dropped.
struct Insertion {
    std::u16string text;
    size_t caret = 0;
    bool fits = true;
};
Insertion Insert(const std::u16string& text, size_t from, size_t to, const std::u16string& inserted,
                 size_t limit = kTextLimit);

// One step of undo, as the note's edit offers it: the text before the last edit. Typing at
// the end of what was just typed continues that edit; any other change starts a new one.
// Undoing swaps back once; a second undo redoes (the edit can undo its undo).
class OneStepUndo {
public:
    // The edit's text changed from `before` to `after` by the user.
    void Changed(const std::u16string& before, const std::u16string& after);
    // The text was set by the program: nothing to undo.
    void Reset();
    bool CanUndo() const { return m_can; }
    // The text the edit takes; none when there is nothing to undo.
    std::optional<std::u16string> Undo(const std::u16string& current);

private:
    std::u16string m_before;
    size_t m_runEnd = 0;  // where the typing of the current edit stands
    bool m_can = false;
    bool m_typing = false;
};

}  // namespace memonote
