#pragma once
// Books, windows and measurers for the tests of the paginated reflow layout.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gfx/text.h"
#include "reader/document/fake/fake_document.h"
#include "reader/reflow/discrete_layout.h"

namespace reflow_test {

// A character of the text layer: 16 page units high, so a figure after it keeps its page
// size with the fixed measurer (16-pixel characters).
inline tagTEXT_OBJDATA Char(char16_t code, int size = 10) {
    tagTEXT_OBJDATA o;
    o.flags = code == 10 ? 5 : 1;
    o.code = code;
    o.width = 10;
    o.height = 16;
    o.fontSize = static_cast<uint8_t>(size);
    return o;
}

inline tagTEXT_OBJDATA Figure(int width, int height) {
    tagTEXT_OBJDATA o;
    o.flags = 2;
    o.width = static_cast<int16_t>(width);
    o.height = static_cast<int16_t>(height);
    return o;
}

// A text layer built page by page, one block a page.
class Book {
public:
    explicit Book(int pages) : m_pages(static_cast<size_t>(pages)) {}
    // Characters of `text` ('\n' a line break) appended to the page.
    Book& Text(int page, const std::u16string& text, int size = 10) {
        for (char16_t c : text) Add(page, Char(c, size));
        return *this;
    }
    // The same with a colour (palette index) and a style byte (4 bold) for every character.
    Book& Styled(int page, const std::u16string& text, int size, int colour, int style = 0) {
        for (char16_t c : text) {
            tagTEXT_OBJDATA o = Char(c, size);
            o.colour = static_cast<uint8_t>(colour);
            o.style = static_cast<uint8_t>(style);
            Add(page, o);
        }
        return *this;
    }
    Book& Add(int page, const tagTEXT_OBJDATA& object) {
        tagTEXT_PAGEOBJECT& p = m_pages[static_cast<size_t>(page)];
        if (p.blocks.empty()) {
            p.blocks.emplace_back();
            p.blockCount = 1;
        }
        tagTEXT_OBJDATA o = object;
        o.pageIndex = page;
        p.blocks.back().objects.push_back(o);
        p.blocks.back().objectCount = static_cast<int32_t>(p.blocks.back().objects.size());
        return *this;
    }
    void Into(FakeDocument& doc) const {
        std::vector<tagTEXT_OBJDATA> all;
        for (const auto& p : m_pages)
            for (const auto& b : p.blocks) all.insert(all.end(), b.objects.begin(), b.objects.end());
        doc.SetTextLayer(m_pages, all);
    }

private:
    std::vector<tagTEXT_PAGEOBJECT> m_pages;
};

// Paragraphs in four scripts for the line-breaking checks.
inline const std::u16string kScriptParagraphs[] = {
    u"The capital letters stand in a thin wet layer of ink on the page, and the reader follows them.",
    u"P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd k\u016f\u0148 \u00fap\u011bl \u010f\u00e1belsk\u00e9 \u00f3dy "
    u"a pak odb\u011bhl do lesa za mlhou.",
    u"\u0421\u044a\u0435\u0448\u044c \u0436\u0435 \u0435\u0449\u0451 \u044d\u0442\u0438\u0445 "
    u"\u043c\u044f\u0433\u043a\u0438\u0445 \u0431\u0443\u043b\u043e\u043a \u0434\u0430 "
    u"\u0432\u044b\u043f\u0435\u0439 \u0447\u0430\u044e.",
    u"\ud55c\uad6d\uc5b4\ub294 \uc74c\uc808\uacfc \uc74c\uc808 \uc0ac\uc774\uc5d0\uc11c\ub3c4 "
    u"\uc904\uc744 \ubc14\uafc0 \uc218 \uc788\uc2b5\ub2c8\ub2e4.",
};

inline bool HangulSyllable(char16_t c) { return c >= 0xAC00 && c <= 0xD7A3; }

// One laid-out line: the text index of its first box and where its last box ends.
struct LaidLine {
    size_t first;
    int right;
};

// Checks that every line of `text` but the first of a paragraph starts where a reader expects
// a line to break (after a space or a hyphen, or between two Korean syllables), and that the
// word it starts with would not have fitted on the line before (a line is not broken early);
// a line may also start with the space that did not fit on the line before.
// `advance` gives a character's width as the measurer does; `start` is where a continued line
// begins and `width` where the column ends.
template <class Advance>
void ExpectBreaksBetweenWords(std::u16string_view text, const std::vector<LaidLine>& lines, int width,
                              Advance advance) {
    ASSERT_GT(lines.size(), 2u) << "the text should need several lines";
    for (size_t k = 1; k < lines.size(); ++k) {
        const size_t s = lines[k].first;
        ASSERT_GT(s, 0u);
        const char16_t before = text[s - 1], at = text[s];
        if (before == u'\n') continue;
        if (at == u' ') {
            // A space that does not fit starts the next line, as it always has.
            EXPECT_GT(lines[k - 1].right + advance(at), width) << "line " << k << "'s space fitted on the line before";
            continue;
        }
        const bool allowed = before == u' ' || before == u'-' || (HangulSyllable(before) && HangulSyllable(at));
        EXPECT_TRUE(allowed) << "line " << k << " starts inside a word, at " << s;
        int word = 0;
        for (size_t j = s; j < text.size() && text[j] != u' ' && text[j] != u'\n'; ++j) {
            if (j > s && HangulSyllable(text[j - 1]) && HangulSyllable(text[j])) break;
            word += advance(text[j]);
        }
        EXPECT_GT(lines[k - 1].right + word, width) << "line " << k << "'s first word fitted on the line before";
    }
}

// The width the fixed measurer gives a character.
inline int FixedAdvance(char16_t c) { return c == u' ' ? 4 : c < 0x80 ? 8 : 16; }

struct Rect {
    int x, y, w, h;
    bool operator==(const Rect&) const = default;
};
inline Rect LayoutOf(const tagTEXT_OBJDATA* o) { return {o->layoutX, o->layoutY, o->layoutWidth, o->layoutHeight}; }
inline void PrintTo(const Rect& r, std::ostream* os) { *os << "(" << r.x << "," << r.y << " " << r.w << "x" << r.h << ")"; }

// What the layout did to its window, in order.
class FakePort : public reflow::IDiscreteReflowPort {
public:
    void StartTimer(int id, int ms) override { Add("start " + std::to_string(id) + " " + std::to_string(ms)); }
    void KillTimer(int id) override { Add("kill " + std::to_string(id)); }
    void GoToDocPage() override { Add("go to document page"); }
    void GoToScreenPage(int screenPage, bool setDocPage) override {
        Add("go to screen page " + std::to_string(screenPage) + (setDocPage ? " and document page" : ""));
    }
    void EndWaitCursor() override { Add("end wait"); }
    void Invalidate() override { Add("invalidate"); }
    std::vector<std::string> Events() const {
        std::lock_guard lock(m_lock);
        return m_events;
    }
    bool Has(const std::string& e) const {
        for (const auto& x : Events())
            if (x == e) return true;
        return false;
    }
    void Clear() {
        std::lock_guard lock(m_lock);
        m_events.clear();
    }

private:
    void Add(std::string e) {
        std::lock_guard lock(m_lock);
        m_events.push_back(std::move(e));
    }
    mutable std::mutex m_lock;
    std::vector<std::string> m_events;
};

// Log lines of the layout, from any thread.
class LogLines {
public:
    reflow::CDiscreteReflowLayout::LogFn Sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(m_lock);
            m_lines.push_back(line);
        };
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(m_lock);
        return m_lines;
    }
    int Count(const std::string& line) const {
        int n = 0;
        for (const auto& l : Lines()) n += l == line;
        return n;
    }
    // Index of the first line equal to `line`, -1 when none.
    int IndexOf(const std::string& line) const {
        const auto lines = Lines();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == line) return static_cast<int>(i);
        return -1;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// The fixed measurer, slowed down (and, when closed, held) per call: for stopping workers.
class GateMeasurer : public gfx::TextMeasurer {
public:
    explicit GateMeasurer(int delayMs = 1) : m_delayMs(delayMs) {}
    gfx::TextExtent Measure(const gfx::FontSpec& font, char16_t unit, char16_t low) override {
        {
            std::unique_lock lock(m_lock);
            ++m_calls;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_open; });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs));
        // Width and height follow the font's size: 1 pixel a point (size in tenths).
        (void)low;
        const int px = std::max(1, font.size / 10);
        return {unit == u' ' ? px / 2 : px, 2 * px};
    }
    int Calls() const {
        std::lock_guard lock(m_lock);
        return m_calls;
    }
    bool WaitCalls(int n, int timeoutMs = 10000) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_calls >= n; });
    }
    void SetOpen(bool open) {
        std::lock_guard lock(m_lock);
        m_open = open;
        m_changed.notify_all();
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    int m_calls = 0;
    bool m_open = true;
    int m_delayMs;
};

}  // namespace reflow_test
