// The 3D viewer's overlay without GL: the toolbar's hit areas and button states, the help's
// close area, the tree's expand and check rules, the scroll maths, what is drawn where, and
// the scene's routing of the viewer's messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model_fixtures.h"
#include "players/model3d/model_viewer_app.h"
#include "players/model3d/viewer_font.h"
#include "players/model3d/viewer_overlay.h"

using namespace model3d;
namespace fs = std::filesystem;

namespace {

struct Drawn {
    SpritePicture picture;
    SpriteCell cell;
    int x, y, width, height;
    uint32_t colour;
    bool repeated;
};
struct Text {
    std::string text;
    int x, y, clipRight;
};

class RecordingRenderer : public SceneRenderer {
public:
    HResult CreateProgram() override { return kOk; }
    HResult RestoreDeviceState(const ModelScene&, const OverlayPictures&, int, int) override { return kOk; }
    HResult DrawScene(const ModelScene&, const SceneDraw&) override { return kOk; }
    void DrawSprite(SpritePicture picture, const SpriteCell& cell, int x, int y, uint32_t colour) override {
        sprites.push_back({picture, cell, x, y, cell.right - cell.left, cell.bottom - cell.top, colour, false});
    }
    void DrawSpriteRepeated(SpritePicture picture, const SpriteCell& cell, int x, int y, int width, int height,
                            uint32_t colour) override {
        sprites.push_back({picture, cell, x, y, width, height, colour, true});
    }
    void DrawText(const ViewerFont&, const std::string& utf8, int x, int y, uint32_t, int clipRight) override {
        texts.push_back({utf8, x, y, clipRight});
    }
    void ReleaseDeviceState() override {}
    void DestroyDeviceObjects() override {}

    // Sprites drawn with their top-left corner at (x, y).
    int At(int x, int y) const {
        int n = 0;
        for (const Drawn& d : sprites) n += d.x == x && d.y == y;
        return n;
    }
    const Drawn* Find(const SpriteCell& cell, int x, int y) const {
        for (const Drawn& d : sprites)
            if (d.cell.left == cell.left && d.cell.top == cell.top && d.cell.right == cell.right &&
                d.cell.bottom == cell.bottom && d.x == x && d.y == y)
                return &d;
        return nullptr;
    }
    void Clear() {
        sprites.clear();
        texts.clear();
    }

    std::vector<Drawn> sprites;
    std::vector<Text> texts;
};

// A tree in pre-order from the depths of its items; top-level items are listed.
std::vector<TreeItem> Tree(const std::vector<int>& depths) {
    std::vector<TreeItem> tree;
    std::vector<int> parents;  // index of the last item at each depth
    for (size_t i = 0; i < depths.size(); ++i) {
        TreeItem item;
        item.index = static_cast<int>(i) + 1;
        item.depth = depths[i];
        item.shown = depths[i] == 0;
        item.name = "frame" + std::to_string(i + 1);
        parents.resize(static_cast<size_t>(depths[i]) + 1);
        item.parentIndex = depths[i] == 0 ? 0 : parents[static_cast<size_t>(depths[i]) - 1];
        parents[static_cast<size_t>(depths[i])] = item.index;
        if (item.parentIndex > 0) tree[static_cast<size_t>(item.parentIndex) - 1].hasChildren = 1;
        tree.push_back(item);
    }
    return tree;
}

std::string Checks(const std::vector<TreeItem>& tree) {
    std::string s;
    for (const TreeItem& item : tree) s += std::to_string(item.check);
    return s;
}
std::string Shown(const std::vector<TreeItem>& tree) {
    std::string s;
    for (const TreeItem& item : tree) s += item.shown ? '1' : '0';
    return s;
}

}  // namespace

TEST(OverlayToolbar, EachButtonIsHitInsideItsInclusiveRangeOnly) {
    const int width = 640;
    struct Case {
        OverlayButton button;
        int left, right;  // hit x, inclusive
    } cases[] = {
        {kTreeButton, 6, 34},        {kSolidButton, 42, 70},   {kWireframeButton, 72, 100},
        {kPointButton, 102, 130},    {kResetButton, 138, 166}, {kFullScreenButton, 174, 202},
        {kPopupButton, 210, 238},    {kHelpButton, 246, 274},  {kAnimationButton, width - 34, width - 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        for (int y : {6, 18, 30}) {
            EXPECT_EQ(HitButton(c.left, y, width), c.button);
            EXPECT_EQ(HitButton(c.right, y, width), c.button);
        }
        EXPECT_NE(HitButton(c.left - 1, 18, width), c.button);
        EXPECT_NE(HitButton(c.right + 1, 18, width), c.button);
        EXPECT_EQ(HitButton(c.left, 5, width), kButtonCount);
        EXPECT_EQ(HitButton(c.left, 31, width), kButtonCount);
    }
    // Between the buttons and on the separators nothing is hit.
    for (int x : {0, 5, 35, 37, 71, 101, 131, 133, 167, 203, 239, 241, 275, 400})
        EXPECT_EQ(HitButton(x, 18, width), kButtonCount) << x;
}

TEST(OverlayToolbar, ButtonsRestByTheStateTheyStandFor) {
    struct Case {
        const char* what;
        bool tree, help;
        int fill;
        std::array<int, kButtonCount> rest;
    } cases[] = {
        {"at start", false, false, 0, {0, 2, 0, 0, 0, 0, 0, 0, 0}},
        {"tree shown, wireframe", true, false, 1, {2, 0, 2, 0, 0, 0, 0, 0, 0}},
        {"help shown, point", false, true, 2, {0, 0, 0, 2, 0, 0, 0, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OverlayState state;
        state.treeShown = c.tree;
        state.helpShown = c.help;
        state.fillIndex = c.fill;
        state.buttons.fill(1);
        state.RestButtons();
        EXPECT_EQ(state.buttons, c.rest);
        // Hovering one button lifts only that one to 1; pressing puts it to 2.
        OverlayPointerMove(state, 180, 18, 640);
        std::array<int, kButtonCount> hovered = c.rest;
        hovered[kFullScreenButton] = 1;
        EXPECT_EQ(state.buttons, hovered);
        OverlayPointerDown(state, 180, 18, 640);
        hovered[kFullScreenButton] = 2;
        EXPECT_EQ(state.buttons, hovered);
    }
}

TEST(OverlayToolbar, AClickActsOnlyWhenThePressBeganOnTheSameButton) {
    std::vector<TreeItem> tree;
    OverlayState state;
    OverlayPointerDown(state, 180, 18, 640);
    EXPECT_EQ(OverlayPointerUp(state, tree, 180, 18, 640), OverlayAction::ToggleFullScreen);
    EXPECT_EQ(state.buttons[kFullScreenButton], 1);  // hovered after the click
    // A drag from the model let go over the popup button, or from one button to another.
    OverlayPointerDown(state, 300, 200, 640);
    EXPECT_EQ(OverlayPointerUp(state, tree, 220, 18, 640), OverlayAction::None);
    OverlayPointerDown(state, 50, 18, 640);
    EXPECT_EQ(OverlayPointerUp(state, tree, 220, 18, 640), OverlayAction::None);
    // A release without any press.
    EXPECT_EQ(OverlayPointerUp(state, tree, 220, 18, 640), OverlayAction::None);
}

TEST(OverlayToolbar, AtWidth250TheAnimationButtonIsNotDrawnYetClicksToggleIt) {
    RecordingRenderer renderer;
    std::vector<TreeItem> tree;
    for (int width : {250, 268}) {
        SCOPED_TRACE(width);
        OverlayState state;
        renderer.Clear();
        DrawOverlay(renderer, state, tree, {width, 200, false, false, nullptr});
        const SpriteCell playFace {134, 180, 164, 206};  // playing, at rest
        EXPECT_EQ(renderer.Find(playFace, width - 35, 5) != nullptr, width > 267);
        OverlayPointerDown(state, width - 20, 18, width);
        EXPECT_EQ(OverlayPointerUp(state, tree, width - 20, 18, width), OverlayAction::ToggleAnimation);
    }
}

TEST(OverlayToolbar, TheHelpCloseAreaHidesTheHelpAndItsButtonRestsAtZero) {
    std::vector<TreeItem> tree;
    const int width = 640;
    struct Case {
        int x, y;
        bool hides;
    } cases[] = {{width - 56, 36, true}, {width - 17, 48, true}, {width - 30, 42, true},
                 {width - 57, 42, false}, {width - 16, 42, false}, {width - 30, 35, false}, {width - 30, 49, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        OverlayState state;
        OverlayPointerDown(state, 260, 18, width);
        ASSERT_EQ(OverlayPointerUp(state, tree, 260, 18, width), OverlayAction::ToggleHelp);
        state.helpShown = true;  // what the scene does with the action
        SettleButtons(state, 0, 100, width);
        ASSERT_EQ(state.buttons[kHelpButton], 2);
        OverlayPointerDown(state, c.x, c.y, width);
        EXPECT_EQ(OverlayPointerUp(state, tree, c.x, c.y, width), OverlayAction::None);
        EXPECT_EQ(state.helpShown, !c.hides);
        EXPECT_EQ(state.buttons[kHelpButton], c.hides ? 0 : 2);
    }
}

TEST(OverlayToolbar, SmallBackBuffersDrawNothingButClicksStillAct) {
    RecordingRenderer renderer;
    std::vector<TreeItem> tree;
    for (auto [width, height] : {std::pair {0, 0}, {1, 1}, {99, 300}, {300, 99}, {250, 99}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        OverlayState state;
        renderer.Clear();
        DrawOverlay(renderer, state, tree, {width, height, false, false, nullptr});
        EXPECT_TRUE(renderer.sprites.empty());
        OverlayPointerDown(state, 20, 18, width);
        EXPECT_EQ(OverlayPointerUp(state, tree, 20, 18, width), OverlayAction::ToggleTree);
        // Drags and moves anywhere, negative places included, do no harm.
        OverlayPointerDown(state, -5, -5, width);
        OverlayPointerMove(state, width + 50, 1000, width);
        EXPECT_EQ(OverlayPointerUp(state, tree, width - 20, 18, width),
                  OverlayAction::None);
    }
}

TEST(OverlayDrawing, TheFrameButtonsSeparatorsHelpAndLabelsGoWhereTheyBelong) {
    RecordingRenderer renderer;
    std::vector<TreeItem> tree;
    OverlayState state;
    state.helpShown = true;
    state.RestButtons();
    state.buttons[kResetButton] = 1;  // hovered
    const int width = 640, height = 480;
    DrawOverlay(renderer, state, tree, {width, height, false, false, nullptr});
    // The frame: corners, the band's tiles and the three borders, all at 0xFDFFFFFF.
    ASSERT_NE(renderer.Find({0, 0, 5, 35}, 0, 0), nullptr);
    ASSERT_NE(renderer.Find({0, 0, 5, 35}, width - 5, 0), nullptr);
    const Drawn* band = renderer.Find({5, 0, 7, 35}, 5, 0);
    ASSERT_NE(band, nullptr);
    EXPECT_TRUE(band->repeated);
    EXPECT_EQ(band->width, width - 10);
    EXPECT_EQ(band->height, 35);
    int borders = 0;
    for (const Drawn& d : renderer.sprites) {
        if (d.picture == SpritePicture::Atlas && d.cell.top == 0 && d.y <= 35 && d.cell.right <= 12)
            EXPECT_EQ(d.colour, kFrameColour);
        borders += d.repeated && (d.y == 35 || d.y == height - 5) && d.cell.left == 7;
    }
    EXPECT_EQ(borders, 3);
    // The help picture at (width - 239, 35), faded.
    const Drawn* help = renderer.Find({0, 0, 234, 156}, width - 239, 35);
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->picture, SpritePicture::Help);
    EXPECT_EQ(help->colour, kHelpColour);
    // Separators.
    for (int x : {37, 133, 241}) EXPECT_NE(renderer.Find({12, 0, 14, 26}, x, 5), nullptr) << x;
    // Faces by state: solid on (third face), reset hovered (second), help on, tree at rest.
    EXPECT_NE(renderer.Find({14, 0, 44, 26}, 5, 5), nullptr);
    EXPECT_NE(renderer.Find({74, 26, 104, 52}, 41, 5), nullptr);
    EXPECT_NE(renderer.Find({164, 0, 194, 26}, 137, 5), nullptr);
    EXPECT_NE(renderer.Find({74, 104, 104, 130}, 245, 5), nullptr);
    // The hovered button's label below the band, left-aligned with it; only that one.
    EXPECT_EQ(renderer.At(137, 35), 1);
    EXPECT_EQ(renderer.At(5, 35), 0);
    // The tree's label is the listed cell.
    renderer.Clear();
    state.buttons[kResetButton] = 0;
    state.buttons[kTreeButton] = 1;
    DrawOverlay(renderer, state, tree, {width, height, false, false, nullptr});
    EXPECT_NE(renderer.Find({0, 160, 57, 179}, 5, 35), nullptr);
    // The animation's label while it plays is at width - 59; the popup's face differs popped up.
    renderer.Clear();
    state.buttons[kTreeButton] = 0;
    state.buttons[kAnimationButton] = 1;
    DrawOverlay(renderer, state, tree, {width, height, true, false, nullptr});
    EXPECT_EQ(renderer.At(width - 59, 35), 1);
    EXPECT_NE(renderer.Find({14, 180, 44, 206}, 209, 5), nullptr);
    state.animationPlaying = false;
    renderer.Clear();
    DrawOverlay(renderer, state, tree, {width, height, false, false, nullptr});
    EXPECT_EQ(renderer.At(width - 35, 35), 1);
    EXPECT_NE(renderer.Find({164, 78, 194, 104}, width - 35, 5), nullptr);
    EXPECT_NE(renderer.Find({134, 52, 164, 78}, 209, 5), nullptr);
}

TEST(OverlayTree, UncheckingALeafClearsEveryAncestorAndTickingItAgainNeedsAllChildren) {
    // 1 ─ 2 ─ 3 (leaf)
    //   │   └ 4 (leaf)
    //   └ 5 (leaf)
    // 6
    std::vector<TreeItem> tree = Tree({0, 1, 2, 2, 1, 0});
    ToggleCheck(tree, 2);
    EXPECT_EQ(Checks(tree), "222111");
    ToggleCheck(tree, 3);
    EXPECT_EQ(Checks(tree), "222211");
    // Ticking 3 again: 2 still has 4 cleared, so 2 and 1 stay cleared.
    ToggleCheck(tree, 2);
    EXPECT_EQ(Checks(tree), "221211");
    // Ticking 4: all of 2's children ticked, then all of 1's.
    ToggleCheck(tree, 3);
    EXPECT_EQ(Checks(tree), "111111");
    // Clearing a middle item clears its subtree and its ancestors; ticking it back restores all.
    ToggleCheck(tree, 1);
    EXPECT_EQ(Checks(tree), "222211");
    ToggleCheck(tree, 4);
    EXPECT_EQ(Checks(tree), "222221");
    ToggleCheck(tree, 4);
    EXPECT_EQ(Checks(tree), "222211");
    ToggleCheck(tree, 1);
    EXPECT_EQ(Checks(tree), "111111");
    // Ancestors above a parent that keeps a cleared child stay cleared though theirs are ticked.
    std::vector<TreeItem> deep = Tree({0, 1, 2, 3, 3});
    ToggleCheck(deep, 3);
    ToggleCheck(deep, 4);
    ToggleCheck(deep, 3);
    EXPECT_EQ(Checks(deep), "22212");
}

TEST(OverlayTree, CollapsingHidesGrandchildrenAndExpandingShowsOnlyWhatIsOpen) {
    // 1 ─ 2 ─ 3 ─ 4
    //   │   └ 5
    //   └ 6 ─ 7
    // 8
    std::vector<TreeItem> tree = Tree({0, 1, 2, 3, 2, 1, 2, 0});
    EXPECT_EQ(Shown(tree), "10000001");
    ToggleExpansion(tree, 0);
    EXPECT_EQ(Shown(tree), "11000101");
    ToggleExpansion(tree, 1);
    EXPECT_EQ(Shown(tree), "11101101");
    ToggleExpansion(tree, 2);
    EXPECT_EQ(Shown(tree), "11111101");
    // Collapsing 1 hides every descendant, grandchildren included.
    ToggleExpansion(tree, 0);
    EXPECT_EQ(Shown(tree), "10000001");
    // Expanding 1 again: its children, 2's children (2 is expanded), 3's child (3 too), not 6's.
    ToggleExpansion(tree, 0);
    EXPECT_EQ(Shown(tree), "11111101");
    ToggleExpansion(tree, 1);  // collapse 2
    ToggleExpansion(tree, 0);
    ToggleExpansion(tree, 0);
    EXPECT_EQ(Shown(tree), "11000101");
    // A leaf has nothing to expand.
    ToggleExpansion(tree, 7);
    EXPECT_EQ(tree[7].expansion, 1);
}

TEST(OverlayTree, ScrollOffsetsWithTheFixedAndTheProportionalThumb) {
    struct Case {
        int content, panel, position;
        int thumb, clamped, offset;
    } cases[] = {
        // Little overflow: the thumb is the panel less the overflow and moves the rows 1:1.
        {500, 400, 0, 300, 0, 0},
        {500, 400, 60, 300, 60, 60},
        {500, 400, 150, 300, 100, 100},  // kept inside the panel
        {500, 400, -30, 300, 0, 0},
        // Much overflow: a fixed 20-pixel thumb, the rows move by overflow x position / (panel - 20).
        {5000, 400, 0, 20, 0, 0},
        {5000, 400, 190, 20, 190, 4600 * 190 / 380},
        {5000, 400, 380, 20, 380, 4600},
        {5000, 400, 900, 20, 380, 4600},
        // Nothing overflows: no offset.
        {300, 400, 50, 400, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.content << "/" << c.panel << " at " << c.position);
        EXPECT_EQ(ThumbLength(c.content, c.panel), c.thumb);
        EXPECT_EQ(ClampThumb(c.position, c.content, c.panel), c.clamped);
        EXPECT_EQ(RowOffset(c.position, c.content, c.panel), c.offset);
    }
}

TEST(OverlayTree, ThePanelDrawsRowsBoxesAndClippedNamesAndClicksHitTheStoredBoxes) {
    RecordingRenderer renderer;
    ViewerFont font("Arial", 9, true);
    std::vector<TreeItem> tree = Tree({0, 1, 1, 0});
    OverlayState state;
    state.treeShown = true;
    state.panelWidth = 160;
    state.panelHeight = 400 - 51;
    const OverlayView view {640, 400, false, false, &font};
    DrawOverlay(renderer, state, tree, view);
    EXPECT_FALSE(state.treeDirty);
    // Two rows listed: 1 (with children) and 4.
    EXPECT_EQ(state.contentHeight, 2 * 15 + 4);
    const Drawn* background = renderer.Find({213, 104, 214, 109}, 5, 35);
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->colour, kPanelColour);
    EXPECT_EQ(background->width, 155);
    EXPECT_NE(renderer.Find({160, 104, 171, 115}, 10, 39), nullptr);  // collapsed box of row 0
    EXPECT_NE(renderer.Find({147, 104, 160, 117}, 25, 38), nullptr);  // ticked box of row 0
    EXPECT_NE(renderer.Find({147, 104, 160, 117}, 25, 53), nullptr);  // row 1
    ASSERT_EQ(renderer.texts.size(), 2u);
    EXPECT_EQ(renderer.texts[0].text, "frame1");
    EXPECT_EQ(renderer.texts[0].x, 42);
    EXPECT_EQ(renderer.texts[0].y, 38);
    EXPECT_EQ(renderer.texts[1].text, "frame4");
    EXPECT_EQ(renderer.texts[1].clipRight, 160);
    EXPECT_EQ(tree[0].expandBox, (std::array<int, 4> {10, 39, 21, 50}));

    // A click in row 0's expand box lists its children; one in row 1's check box clears frame 2.
    OverlayPointerDown(state, 15, 44, 640);
    OverlayPointerUp(state, tree, 15, 44, 640);
    EXPECT_EQ(Shown(tree), "1111");
    EXPECT_TRUE(state.treeDirty);
    renderer.Clear();
    DrawOverlay(renderer, state, tree, view);
    EXPECT_NE(renderer.Find({171, 104, 182, 115}, 10, 39), nullptr);  // expanded now
    EXPECT_NE(renderer.Find({147, 104, 160, 117}, 40, 53), nullptr);  // frame 2, one level in
    OverlayPointerDown(state, 45, 58, 640);
    OverlayPointerUp(state, tree, 45, 58, 640);
    EXPECT_EQ(Checks(tree), "2211");
    // Hidden again, the tree takes no clicks.
    state.treeShown = false;
    OverlayPointerUp(state, tree, 45, 58, 640);
    EXPECT_EQ(Checks(tree), "2211");
}

TEST(OverlayTree, ThousandsOfFramesDrawOnlyTheRowsInThePanelAndScrollWithTheThumb) {
    RecordingRenderer renderer;
    ViewerFont font("Arial", 9, true);
    std::vector<int> depths(3000, 0);
    std::vector<TreeItem> tree = Tree(depths);
    OverlayState state;
    state.treeShown = true;
    state.panelWidth = 120;
    state.panelHeight = 600 - 51;
    const OverlayView view {640, 600, false, false, &font};
    DrawOverlay(renderer, state, tree, view);  // learns the extents
    EXPECT_EQ(state.contentHeight, 3000 * 15 + 4);
    renderer.Clear();
    state.treeDirty = true;
    DrawOverlay(renderer, state, tree, view);
    // Rows from 39 up to height - 26, all cut at the panel's width.
    const int rows = (600 - 26 - 39 + 14) / 15;
    EXPECT_EQ(static_cast<int>(renderer.texts.size()), rows);
    for (const Text& t : renderer.texts) EXPECT_EQ(t.clipRight, 120);
    // The fixed thumb at the panel's right, stored for the hit test.
    EXPECT_NE(renderer.Find({14, 130, 25, 150}, 120, 35), nullptr);
    EXPECT_EQ(state.verticalThumb.left, 120);
    EXPECT_EQ(state.verticalThumb.top, 35);
    EXPECT_EQ(state.verticalThumb.bottom, 55);

    // Dragging the thumb halfway down scrolls half the overflow; the camera is left out meanwhile.
    OverlayPointerDown(state, 125, 40, 640);
    ASSERT_TRUE(state.verticalDragging);
    const int track = state.panelHeight - 20;
    OverlayPointerMove(state, 300, 40 + track / 2, 640);
    renderer.Clear();
    DrawOverlay(renderer, state, tree, view);
    EXPECT_EQ(state.verticalScroll, 0);  // still dragging: the delta is not folded in yet
    const int overflow = state.contentHeight - state.panelHeight;
    const int offset = static_cast<int>(static_cast<long long>(overflow) * (track / 2) / track);
    const int first = (offset - 39 + 35 + 14) / 15;  // the first row at or below the band
    ASSERT_FALSE(renderer.texts.empty());
    EXPECT_EQ(renderer.texts.front().text, "frame" + std::to_string(first + 1));
    for (const Text& t : renderer.texts) {
        EXPECT_GE(t.y + 1, 35);
        EXPECT_LT(t.y + 1, 600 - 26);
    }
    OverlayPointerUp(state, tree, 300, 40 + track / 2, 640);
    DrawOverlay(renderer, state, tree, view);
    EXPECT_EQ(state.verticalScroll, track / 2);
    EXPECT_EQ(state.verticalDelta, 0);
    // Names start at 42 and take 100: wider than the panel, so a horizontal thumb at height - 16.
    EXPECT_EQ(state.contentWidth, 142);
    EXPECT_EQ(state.horizontalThumb.top, 600 - 16);
}

// The scene's routing of the viewer's messages, with a fake back end.
namespace {

class OverlayScene : public ::testing::Test {
public:
    class Device : public RenderDevice {
    public:
        bool MakeCurrent() override { return true; }
        bool QueryCaps(DeviceCaps& caps) override {
            caps = {4, 5, true, 16384, 16384, 8192};
            return true;
        }
        uint64_t SurfaceId() override { return 7; }
        bool SetBufferSize(int, int) override { return true; }
        void BindTarget() override {}
        void Present() override {}
    };

    void SetUp() override {
        folder = fs::temp_directory_path() / ("model3d-overlay-" + std::to_string(getpid()));
        fs::create_directories(folder);
        model3d_test::WriteFile(folder / "model.x", model3d_test::GreyCube(30));
        auto owned = std::make_unique<RecordingRenderer>();
        renderer = owned.get();
        app = std::make_unique<CModelViewerApp>(std::move(owned));
        app->SetModelFile("model.x", folder.string());
        ASSERT_EQ(app->CreateEnvironment(&device, 640, 480), kOk);
        app->SetWindowRequest([this](int message) { sent.push_back(message); });
    }
    void TearDown() override {
        app.reset();
        fs::remove_all(folder);
    }
    static ViewerMessage Pointer(PointerMessage::Kind kind, int x, int y, bool left = false, bool right = false) {
        ViewerMessage m;
        m.kind = ViewerMessage::Pointer;
        m.pointer.kind = kind;
        m.pointer.x = x;
        m.pointer.y = y;
        m.pointer.left = left;
        m.pointer.right = right;
        return m;
    }
    void Click(int x, int y) {
        app->HandleMessage(Pointer(PointerMessage::LeftDown, x, y, true));
        app->HandleMessage(Pointer(PointerMessage::LeftUp, x, y));
    }

    fs::path folder;
    Device device;
    RecordingRenderer* renderer = nullptr;
    std::unique_ptr<CModelViewerApp> app;
    std::vector<int> sent;
};

}  // namespace

TEST_F(OverlayScene, ToolbarClicksRunTheirActionsAndSendTheWindowMessages) {
    Click(85, 18);
    EXPECT_EQ(app->FillMode(), kFillWireframe);
    EXPECT_EQ(app->Overlay().buttons[kWireframeButton], 1);
    Click(115, 18);
    EXPECT_EQ(app->FillMode(), kFillPoint);
    Click(20, 18);
    EXPECT_TRUE(app->Overlay().treeShown);
    EXPECT_EQ(app->Overlay().panelHeight, 480 - 51);
    EXPECT_FLOAT_EQ(app->Overlay().panelWidth, 160.0f);
    Click(260, 18);
    EXPECT_TRUE(app->Overlay().helpShown);
    const bool playing = app->Scene().IsAnimationPlaying();
    Click(640 - 20, 18);
    EXPECT_NE(app->Scene().IsAnimationPlaying(), playing);
    EXPECT_EQ(app->Overlay().animationPlaying, app->Scene().IsAnimationPlaying());
    // The camera turned by a drag, then reset with the fill.
    app->HandleMessage(Pointer(PointerMessage::LeftDown, 400, 300, true));
    app->HandleMessage(Pointer(PointerMessage::Move, 480, 260, true));
    app->HandleMessage(Pointer(PointerMessage::LeftUp, 480, 260));
    EXPECT_GT(std::abs(app->Camera().GetRotationQuat().x) + std::abs(app->Camera().GetRotationQuat().y), 0.01f);
    Click(150, 18);
    EXPECT_NEAR(app->Camera().GetRotationQuat().w, 1.0f, 1e-6);
    EXPECT_EQ(app->FillMode(), kFillSolid);
    EXPECT_TRUE(sent.empty());
    Click(190, 18);
    Click(220, 18);
    EXPECT_EQ(sent, (std::vector<int> {kToggleFullScreenMessage, kTogglePopupMessage}));
    // A drag of the model let go over the full-screen button sends nothing.
    app->HandleMessage(Pointer(PointerMessage::LeftDown, 400, 300, true));
    app->HandleMessage(Pointer(PointerMessage::Move, 190, 18, true));
    app->HandleMessage(Pointer(PointerMessage::LeftUp, 190, 18));
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(OverlayScene, KeysContextMenuAndThumbDragsReachTheirPlaces) {
    ViewerMessage key;
    key.kind = ViewerMessage::KeyDown;
    key.keyCode = kKeyW;
    EXPECT_FALSE(app->HandleMessage(key));
    EXPECT_EQ(app->FillMode(), kFillWireframe);
    EXPECT_EQ(app->Overlay().fillIndex, 0);  // the keys leave the toolbar's index
    ViewerMessage menu;
    menu.kind = ViewerMessage::ContextMenu;
    EXPECT_TRUE(app->HandleMessage(menu));

    // A thumb being dragged keeps the camera still.
    app->Overlay().treeShown = true;
    app->Overlay().verticalThumb = {160, 35, 171, 55};
    app->HandleMessage(Pointer(PointerMessage::LeftDown, 165, 40, true));
    ASSERT_TRUE(app->Overlay().verticalDragging);
    app->HandleMessage(Pointer(PointerMessage::Move, 300, 200, true));
    EXPECT_NEAR(app->Camera().GetRotationQuat().w, 1.0f, 1e-6);
    app->HandleMessage(Pointer(PointerMessage::LeftUp, 300, 200));
    EXPECT_FALSE(app->Overlay().verticalDragging);
}
