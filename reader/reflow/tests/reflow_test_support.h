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
