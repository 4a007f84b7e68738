#pragma once
// Books with text regions for the group view's tests, a frame that records what it was told
// and timers fired by hand on a clock the test moves.
#include <map>
#include <vector>

#include "reader/document/fake/fake_document.h"
#include "reader/pageview/view_ports.h"

namespace grouptest {

// A text block: its box scaled to the page's pixels, its unscaled right and bottom, whether it
// holds a hidden object, and how many characters it has.
struct BlockSpec {
    int left = 0, top = 0, right = 0, bottom = 0;
    int unscaledRight = 1, unscaledBottom = 1;
    bool hidden = false;
    int characters = 2;
};

// The text layer of a book: pages[i] the blocks of page i. Characters sit in a row along the
// block's top, each 10 pixels wide.
inline void SetBlocks(FakeDocument& doc, const std::vector<std::vector<BlockSpec>>& pages) {
    std::vector<tagTEXT_PAGEOBJECT> entries;
    std::vector<tagTEXT_OBJDATA> all;
    for (size_t p = 0; p < pages.size(); ++p) {
        tagTEXT_PAGEOBJECT entry;
        for (const BlockSpec& spec : pages[p]) {
            tagTEXT_BLOCK block;
            block.pageIndex = static_cast<int32_t>(p);
            block.left = 0, block.top = 0;
            block.right = static_cast<int16_t>(spec.unscaledRight), block.bottom = static_cast<int16_t>(spec.unscaledBottom);
            block.scaledLeft = static_cast<int16_t>(spec.left), block.scaledTop = static_cast<int16_t>(spec.top);
            block.scaledRight = static_cast<int16_t>(spec.right), block.scaledBottom = static_cast<int16_t>(spec.bottom);
            block.hasExcluded = spec.hidden ? 1 : 0;
            for (int c = 0; c < spec.characters; ++c) {
                tagTEXT_OBJDATA o;
                o.flags = 1;
                o.code = static_cast<uint16_t>('a' + c % 26);
                o.pageIndex = static_cast<int32_t>(p);
                o.scaledX = static_cast<int16_t>(spec.left + 10 * c), o.scaledY = static_cast<int16_t>(spec.top);
                o.scaledWidth = 10, o.scaledHeight = 12;
                block.objects.push_back(o);
                all.push_back(o);
            }
            block.objectCount = static_cast<int32_t>(block.objects.size());
            entry.blocks.push_back(block);
        }
        entry.blockCount = static_cast<int16_t>(entry.blocks.size());
        entries.push_back(std::move(entry));
    }
    doc.SetTextLayer(std::move(entries), std::move(all));
}

class Frame : public IViewFrame {
public:
    struct Shown {
        int page, total, mode;
        bool rtl;
    };
    std::vector<Shown> shown;
    std::vector<int> messages;
    void ShowMessage(int stringId, int, long) override { messages.push_back(stringId); }
    void ShowPage(int page, int total, int mode, bool rtl) override { shown.push_back({page, total, mode, rtl}); }
};

class Timers : public ITimers {
public:
    std::map<int, int> running;
    uint64_t now = 50000;
    void Start(int id, int ms) override { running[id] = ms; }
    void Kill(int id) override { running.erase(id); }
    uint64_t Now() const override { return now; }
};

}  // namespace grouptest
