/*
 * Checks the page history with its toolbar buttons, and the tables that tie links to anchors.
 * History tests push and pop page numbers on list 0 (back) and list 1 (forward) and read the
 * resulting button states from a recording toolbar. Link tests build small link and anchor
 * records, pass them through BuildLinkTables and look at the resulting maps.
 */
#include <gtest/gtest.h>

#include "doclib/kvr_records.h"
#include "reader/document/page_history.h"
#include "reader/document/page_link.h"

namespace {

// Keeps the last state set for a button. Tests read it with at(), which throws for a button that
// was not touched, so a missing call cannot pass as "enabled".
struct RecordingToolBar : IPageToolBar {
    std::map<int, bool> disabled;
    int calls = 0;
    void DisableButton(int button, bool disable) override {
        disabled[button] = disable;
        ++calls;
    }
};

tagLinkInfo Link(const char16_t* name, const char16_t* target, int page, std::array<uint8_t, 4> colour = {}) {
    tagLinkInfo l;
    l.name = name;
    l.target = target;
    l.page = static_cast<int16_t>(page);
    l.x = 1;
    l.y = 2;
    l.width = 3;
    l.height = 4;
    std::copy(colour.begin(), colour.end(), l.colour);
    return l;
}

tagAnchorInfo Anchor(const char16_t* name, int page) {
    tagAnchorInfo a;
    a.name = name;
    a.page = static_cast<int16_t>(page);
    return a;
}

}  // namespace

TEST(PageHistory, AttachEmptiesAndDisablesBothButtons) {
    RecordingToolBar bar;
    CPageHistory h;
    // Pushing works before a toolbar is attached; the page pushed here must be gone after Attach.
    h.Push(0, 3);
    h.Attach(&bar);
    EXPECT_TRUE(h.IsEmpty(0));
    EXPECT_TRUE(bar.disabled.at(0));
    EXPECT_TRUE(bar.disabled.at(5));
}

TEST(PageHistory, ListsHoldAtMost129NewestLast) {
    RecordingToolBar bar;
    CPageHistory h;
    h.Attach(&bar);
    // 200 pushes into 129 places drop 200 - 129 = 71 pages, so index 0 holds page 71 and index 128
    // holds page 199.
    for (int i = 0; i < 200; ++i) h.Push(0, i);
    ASSERT_EQ(h.Size(0), 129u);
    EXPECT_EQ(h.At(0, 0), 71);  // the oldest 71 are gone
    EXPECT_EQ(h.At(0, 128), 199);
    EXPECT_EQ(h.Pop(0), 199);
}

TEST(PageHistory, ButtonsFollowTheLists) {
    RecordingToolBar bar;
    CPageHistory h;
    h.Attach(&bar);
    h.Push(0, 4);
    EXPECT_FALSE(bar.disabled.at(0));  // pushing onto an empty back list enables back
    h.Push(1, 9);
    EXPECT_FALSE(bar.disabled.at(5));
    EXPECT_EQ(h.Pop(1), 9);
    EXPECT_TRUE(bar.disabled.at(5));  // the forward list ran empty
    // An empty list and a list number that does not exist both give -1.
    EXPECT_EQ(h.Pop(1), -1);
    EXPECT_EQ(h.Pop(7), -1);
    h.Push(7, 1);  // other lists do nothing
    EXPECT_EQ(h.Size(7), 0u);

    // List 2 stands for both buttons. The states are set directly: back is disabled although its
    // list still holds page 4.
    h.UpdateButtons(2, true);
    EXPECT_TRUE(bar.disabled.at(0));
    EXPECT_TRUE(bar.disabled.at(5));
    h.UpdateButtons(0, false);
    EXPECT_FALSE(bar.disabled.at(0));
    int before = bar.calls;
    // Other list numbers must not reach the toolbar, which the unchanged call count shows.
    h.UpdateButtons(3, false);
    EXPECT_EQ(bar.calls, before);
    h.Clear(0);
    EXPECT_TRUE(h.IsEmpty(0));
    EXPECT_TRUE(bar.disabled.at(0));
}

TEST(PageHistory, PagesAreKeptAsSixteenBitValues) {
    CPageHistory h;
    h.Push(0, -1);
    // 32767 is the largest signed 16-bit value; -1 must come back with its sign.
    h.Push(0, 32767);
    EXPECT_EQ(h.Pop(0), 32767);
    EXPECT_EQ(h.Pop(0), -1);
}

TEST(PageLinks, ColourAndExternalTargets) {
    const uint8_t bytes[4] = {0x10, 0x20, 0x30, 0x80};  // blue, green, red, fourth
    // The first byte becomes the lowest: 0x10 ends up in the last two digits and 0x80 in the first
    // two.
    EXPECT_EQ(LinkColour(bytes), 0x80302010u);
    struct {
        const char* target;
        bool external;
    } cases[] = {{"HTTP://Example.org", true}, {"see https://x", true}, {"FTP://h", true},
                 {"MailTo:a@b", true},         {"telnet://h", true},    {"File:///etc", true},
                 {"page-2", false},            {"http:/x", false},      {"", false}};
    for (const auto& c : cases) EXPECT_EQ(IsExternalTarget(c.target), c.external) << c.target;
}

TEST(PageLinks, TablesByPageAnchorsByName) {
    // The duplicate name stands with page 5 before page 2, so that table order and page order give
    // different answers.
    std::vector<tagAnchorInfo> anchors = {Anchor(u"twice", 5), Anchor(u"twice", 2), Anchor(u"end", 7),
                                          Anchor(u"outside", 40), Anchor(u"negative", -1)};
    std::vector<tagLinkInfo> links = {Link(u"a", u"twice", 1, {1, 2, 3, 4}), Link(u"b", u"HTTPS://x", 1),
                                      Link(u"c", u"nowhere", 3), Link(u"d", u"end", 99)};
    PageLinkMap linkMap;
    PageAnchorMap anchorMap;
    // With ten pages, only 0 to 9 are kept: anchors on 40 and -1 drop out, and so does link "d" on
    // page 99, although its target exists.
    BuildLinkTables(links, anchors, 10, linkMap, anchorMap);

    ASSERT_EQ(anchorMap.size(), 3u);  // pages 2, 5 and 7; the out-of-range ones are left out
    ASSERT_EQ(linkMap.size(), 2u);
    ASSERT_EQ(linkMap[1].size(), 2u);
    const CPageLink& a = *linkMap[1][0];
    EXPECT_EQ(a.m_strName, "a");
    EXPECT_EQ(a.m_nX, 1);
    EXPECT_EQ(a.m_nHeight, 4);
    EXPECT_EQ(a.m_colour, 0x04030201u);
    ASSERT_NE(a.m_pAnchor, nullptr);
    EXPECT_EQ(a.m_pAnchor->m_nPage, 5);  // the first in the table, on page 5
    EXPECT_FALSE(a.m_bExternal);
    EXPECT_TRUE(linkMap[1][1]->m_bExternal);
    // A link whose target matches no anchor stays in the table with a null anchor.
    EXPECT_EQ(linkMap[3][0]->m_pAnchor, nullptr);

    // The lookup by name walks the pages upwards and finds page 2, whereas link "a" took the first
    // table entry, page 5.
    EXPECT_EQ(FindAnchorPage(anchorMap, "twice"), 2);  // ascending page
    EXPECT_EQ(FindAnchorPage(anchorMap, "end"), 7);
    // Anchor names are compared with case, and -999 means not found.
    EXPECT_EQ(FindAnchorPage(anchorMap, "Twice"), -999);
    EXPECT_EQ(FindAnchorPage(anchorMap, "outside"), -999);
}
