/*
 * Draws the toolbar, frame, tree panel and help picture over the 3D view, and turns pointer events
 * into changes of OverlayState and the tree. A button click is returned as an OverlayAction for
 * the caller to carry out. Rows and scroll thumbs are hit through rectangles that DrawTree stores
 * while treeDirty is set; a release sets that flag, so a draw must follow before the next press
 * sees the new layout. The tree is a flat pre-order list, its structure held in depth and
 * parentIndex.
 */
#include "players/model3d/viewer_overlay.h"

#include <algorithm>
#include <array>
#include <string>

#include "res/text_format.h"

namespace model3d {
namespace {

// Toolbar buttons in the order their hit areas are tried; a later one wins where two overlap
// (the animation button over the popup button on a narrow viewer).
constexpr std::array<OverlayButton, kButtonCount> kHitOrder {kTreeButton,       kSolidButton,  kWireframeButton,
                                                             kPointButton,      kResetButton,  kFullScreenButton,
                                                             kPopupButton,      kHelpButton,   kAnimationButton};
// Buttons are hit from y 6 to 30, both ends included, one pixel below the top of their faces.
constexpr int kButtonTop = 5, kHitTop = 6, kHitBottom = 30;
// The separators stand between the tree and solid, point and reset, and popup and help buttons;
// they must move with the positions in ButtonDrawX.
constexpr std::array<int, 3> kSeparators {37, 133, 241};

// Atlas cells.
constexpr SpriteCell kCorner {0, 0, 5, 35};
constexpr SpriteCell kTopTile {5, 0, 7, 35};
constexpr SpriteCell kBorder {7, 0, 12, 5};
constexpr SpriteCell kSeparator {12, 0, 14, 26};
constexpr SpriteCell kCleared {134, 104, 147, 117}, kTicked {147, 104, 160, 117};
constexpr SpriteCell kCollapsed {160, 104, 171, 115}, kExpanded {171, 104, 182, 115};
constexpr SpriteCell kPanelBackground {213, 104, 214, 109};
// Drawn unstretched, 20 pixels long, when the overflow is too large for a proportional thumb.
constexpr SpriteCell kFixedVerticalThumb {14, 130, 25, 150};
constexpr SpriteCell kFixedHorizontalThumb {193, 104, 213, 115};
// The proportional thumbs: caps of 3 pixels and a middle of 1, vertical and horizontal.
constexpr SpriteCell kThumbTop {182, 104, 193, 107}, kThumbMiddleV {182, 108, 193, 109},
    kThumbBottom {182, 112, 193, 115};
constexpr SpriteCell kThumbLeft {182, 104, 185, 115}, kThumbMiddleH {186, 104, 187, 115},
    kThumbRight {190, 104, 193, 115};
// Cut from the separate Help picture, not from the atlas.
constexpr SpriteCell kHelpCell {0, 0, 234, 156};
constexpr int kLabelHeight = 19;

// The top-left corner of a button's first face; its states follow to the right.
struct FacePlace {
    int x, y;
};
// The popup and animation buttons have two rows of faces, chosen at draw time, so a change of
// view.popup or animationPlaying shows at the next draw without touching state.buttons.
FacePlace FaceOf(OverlayButton button, const OverlayView& view, const OverlayState& state) {
    switch (button) {
        case kTreeButton: return {14, 0};
        case kSolidButton: return {14, 26};
        case kWireframeButton: return {14, 52};
        case kPointButton: return {14, 78};
        case kResetButton: return {134, 0};
        case kFullScreenButton: return {134, 26};
        case kPopupButton: return view.popup ? FacePlace {14, 180} : FacePlace {134, 52};
        case kAnimationButton: return state.animationPlaying ? FacePlace {134, 180} : FacePlace {134, 78};
        case kHelpButton: return {14, 104};
        default: return {14, 0};
    }
}

// The hover labels: a cell of the atlas and our text over it.
struct Label {
    SpriteCell cell;
    std::string text;
};
// Cell `index` with the library's string `id` (`fallback` when it has none).
Label LabelCell(int index, int id, const char* fallback) {
    std::string text = res::TextOr(id, fallback);
    // Cell 0 is 57 pixels wide; the others are 60 wide on a pitch of 64.
    if (index == 0) return {{0, 160, 57, 179}, text};
    // Four cells to a row, so index 6 is row 1, column 2: left 128, top 207, right 188. kRows has
    // three entries, which limits index to 11.
    const int row = index / 4, column = index % 4;
    constexpr std::array<int, 3> kRows {160, 207, 227};
    const int left = column * 64, top = kRows[static_cast<size_t>(row)];
    return {{left, top, left + 60, top + kLabelHeight}, text};
}
// The popup button keeps cell 7 and changes only its text; the full screen and animation buttons
// change both cell and text.
Label LabelOf(OverlayButton button, const OverlayView& view, const OverlayState& state) {
    switch (button) {
        case kTreeButton: return LabelCell(0, 40020, "Tree");
        case kSolidButton: return LabelCell(1, 40021, "Solid");
        case kWireframeButton: return LabelCell(2, 40022, "Wire");
        case kPointButton: return LabelCell(3, 40023, "Points");
        case kResetButton: return LabelCell(4, 40024, "Reset");
        case kFullScreenButton:
            return view.fullScreen ? LabelCell(6, 40026, "Window") : LabelCell(5, 40025, "Full screen");
        case kPopupButton: return view.popup ? LabelCell(7, 40028, "Dock") : LabelCell(7, 40027, "Pop up");
        case kHelpButton: return LabelCell(8, 40029, "Help");
        case kAnimationButton:
            return state.animationPlaying ? LabelCell(10, 40031, "Stop") : LabelCell(9, 40030, "Play");
        default: return {{0, 160, 57, 179}, std::string()};
    }
}

bool Contains(const PanelRect& r, int x, int y) {
    // Right and bottom are exclusive, and an empty rectangle contains no point. That is how a row
    // part or thumb that was not drawn stays out of reach of the pointer.
    return r.right > r.left && r.bottom > r.top && x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}
bool Contains(const std::array<int, 4>& r, int x, int y) { return Contains(PanelRect {r[0], r[1], r[2], r[3]}, x, y); }

// One past the last descendant of the item at position.
size_t SubtreeEnd(const std::vector<TreeItem>& tree, size_t position) {
    // In pre-order the descendants follow their item directly and are deeper than it. With depths
    // 0 1 2 1 0, position 1 ends at 3 and position 0 at 4.
    size_t end = position + 1;
    while (end < tree.size() && tree[end].depth > tree[position].depth) ++end;
    return end;
}

// The position of the parent of the item at position, or tree.size() for a top-level item.
size_t ParentOf(const std::vector<TreeItem>& tree, size_t position) {
    // parentIndex counts from 1, so 3 means position 2, and 0 or less means no parent. A parent at
    // or after the item itself is refused as well, so a walk upwards moves to a smaller position
    // each time and must end.
    const int parent = tree[position].parentIndex;
    if (parent <= 0 || static_cast<size_t>(parent) > position) return tree.size();
    return static_cast<size_t>(parent) - 1;
}

void DrawThumb(SceneRenderer& renderer, bool fixed, bool vertical, int x, int y, int length) {
    if (fixed) {
        renderer.DrawSprite(SpritePicture::Atlas, vertical ? kFixedVerticalThumb : kFixedHorizontalThumb, x, y, 0xFFFFFFFF);
        return;
    }
    const SpriteCell& first = vertical ? kThumbTop : kThumbLeft;
    const SpriteCell& middle = vertical ? kThumbMiddleV : kThumbMiddleH;
    const SpriteCell& last = vertical ? kThumbBottom : kThumbRight;
    const int cap = vertical ? first.bottom - first.top : first.right - first.left;
    // The middle fills what the two caps leave: a thumb of 50 has 3 + 44 + 3. Below 6 the middle
    // vanishes and the caps alone are drawn.
    const int inner = std::max(0, length - 2 * cap);
    renderer.DrawSprite(SpritePicture::Atlas, first, x, y, 0xFFFFFFFF);
    if (vertical) {
        renderer.DrawSpriteRepeated(SpritePicture::Atlas, middle, x, y + cap, kScrollBarSide, inner, 0xFFFFFFFF);
        renderer.DrawSprite(SpritePicture::Atlas, last, x, y + cap + inner, 0xFFFFFFFF);
    } else {
        renderer.DrawSpriteRepeated(SpritePicture::Atlas, middle, x + cap, y, inner, kScrollBarSide, 0xFFFFFFFF);
        renderer.DrawSprite(SpritePicture::Atlas, last, x + cap + inner, y, 0xFFFFFFFF);
    }
}

// One scroll bar of the panel: draws its thumb, stores its rectangle while the tree is dirty,
// folds a finished drag into the scroll, and gives the rows' offset.
int ScrollBar(SceneRenderer& renderer, bool dirty, bool vertical, int content, int panel, int& scroll, int& delta,
              bool dragging, PanelRect& stored, int barX, int barY) {
    // Everything fits, so the scroll is dropped; otherwise an old position would come back when
    // the content grows again.
    if (content <= panel) {
        scroll = delta = 0;
        if (dirty) stored = {};
        return 0;
    }
    const int length = ThumbLength(content, panel);
    // scroll and delta count pixels of thumb travel, not of content; RowOffset converts them for
    // the rows.
    const int position = ClampThumb(scroll + delta, content, panel);
    const int x = vertical ? barX : barX + position;
    const int y = vertical ? barY + position : barY;
    // The length alone does not select the fixed sprite: ThumbLength also gives kFixedThumb from
    // its proportional branch when panel - kFixedThumb equals the overflow.
    DrawThumb(renderer, length == kFixedThumb && panel - kFixedThumb < content - panel, vertical, x, y, length);
    if (dirty) {
        stored = vertical ? PanelRect {x, y, x + kScrollBarSide, y + length}
                          : PanelRect {x, y, x + length, y + kScrollBarSide};
    }
    // During a drag, scroll keeps its value from the press and delta follows the pointer. Once the
    // drag is over the clamped sum becomes the new scroll, so any distance pulled past the end is
    // lost, and delta must return to 0 or it would be added again at the next draw.
    if (!dragging) {
        scroll = position;
        delta = 0;
    }
    return RowOffset(position, content, panel);
}

void DrawTree(SceneRenderer& renderer, OverlayState& state, std::vector<TreeItem>& tree, const OverlayView& view) {
    const int height = view.height;
    const int panelWidth = static_cast<int>(state.panelWidth);
    // Extents and hit boxes are stored only in a dirty pass; other passes, such as those during a
    // drag, just draw.
    const bool dirty = state.treeDirty;
    renderer.DrawSpriteRepeated(SpritePicture::Atlas, kPanelBackground, 5, kBandHeight, panelWidth - 5,
                                height - 5 - kBandHeight, kPanelColour);

    const int verticalOffset =
        ScrollBar(renderer, dirty, true, state.contentHeight, state.panelHeight, state.verticalScroll,
                  state.verticalDelta, state.verticalDragging, state.verticalThumb, panelWidth, kBandHeight);
    const int horizontalOffset =
        ScrollBar(renderer, dirty, false, state.contentWidth, panelWidth, state.horizontalScroll, state.horizontalDelta,
                  state.horizontalDragging, state.horizontalThumb, 5, height - 16);

    // The bars above have already used the previous width; the rows below measure it anew, so this
    // must not move up.
    if (dirty) state.contentWidth = 0;
    const int rowLimit = height - 26;
    int row = 0;
    for (TreeItem& item : tree) {
        if (!item.shown) {
            if (dirty) item.expandBox = item.checkBox = {};
            continue;
        }
        // Row 0 starts at y 39 when unscrolled. row counts shown items only, so hidden ones leave
        // no gap.
        const int top = row * kRowHeight + 39 - verticalOffset;
        const int indent = item.depth * kRowHeight - horizontalOffset;
        ++row;
        // The boxes are cleared before the visibility test below, so a row scrolled out of the
        // panel cannot be clicked at its old place.
        if (dirty) {
            item.expandBox = item.checkBox = {};
            // The width is an estimate, not a measurement: the indent, 42 pixels up to the text
            // and 100 for the text itself.
            state.contentWidth = std::max(state.contentWidth, item.depth * kRowHeight + 42 + 100);
        }
        // Rows scrolled above the panel stay under the toolbar band, undrawn.
        if (top >= rowLimit || top < kBandHeight) continue;
        // The boxes are 11 and 13 pixels wide, and each is drawn only if it ends before the
        // panel's right edge. The name needs only its start inside.
        const int expandX = indent + 10, checkX = indent + 25;
        if (item.hasChildren && expandX < panelWidth - 11) {
            renderer.DrawSprite(SpritePicture::Atlas, item.expansion == 2 ? kExpanded : kCollapsed, expandX, top,
                                0xFFFFFFFF);
            if (dirty) item.expandBox = {expandX, top, expandX + 11, top + 11};
        }
        if (checkX < panelWidth - 13) {
            renderer.DrawSprite(SpritePicture::Atlas, item.check == 1 ? kTicked : kCleared, checkX, top - 1,
                                0xFFFFFFFF);
            if (dirty) item.checkBox = {checkX, top - 1, checkX + 13, top + 12};
        }
        if (view.font && indent + 42 < panelWidth)
            renderer.DrawText(*view.font, item.name, indent + 42, top - 1, kTreeTextColour, panelWidth);
    }
    if (dirty) {
        // The rows' extent inside the panel, whatever the scroll.
        state.contentHeight = row * kRowHeight + 39 - kBandHeight;
        // Reset only here, after extents and boxes are stored. If the tree is hidden or the viewer
        // too small, DrawTree does not run and the flag waits for a later draw.
        state.treeDirty = false;
    }
}

}  // namespace

int ButtonDrawX(OverlayButton button, int width) {
    switch (button) {
        case kTreeButton: return 5;
        case kSolidButton: return 41;
        case kWireframeButton: return 71;
        case kPointButton: return 101;
        case kResetButton: return 137;
        case kFullScreenButton: return 173;
        case kPopupButton: return 209;
        case kHelpButton: return 245;
        case kAnimationButton: return width - 35;
        default: return 0;
    }
}

// The animation button is placed from the right edge, the others from the left. At width 268 it
// starts at x 233.
bool ButtonDrawn(OverlayButton button, int width) {
    return button != kAnimationButton || width > 267;
}

// Gives kButtonCount when nothing is hit. The loop does not stop at the first match, so the last
// one in kHitOrder wins: at width 268 the popup button covers x 210 to 238 and the animation
// button 234 to 262, and x 236 gives the animation button.
OverlayButton HitButton(int x, int y, int width) {
    if (y < kHitTop || y > kHitBottom) return kButtonCount;
    OverlayButton hit = kButtonCount;
    for (OverlayButton button : kHitOrder) {
        const int left = ButtonDrawX(button, width) + 1;
        if (x >= left && x <= left + 28) hit = button;
    }
    return hit;
}

OverlayAction ActionOf(OverlayButton button) {
    switch (button) {
        case kTreeButton: return OverlayAction::ToggleTree;
        case kSolidButton: return OverlayAction::FillSolid;
        case kWireframeButton: return OverlayAction::FillWireframe;
        case kPointButton: return OverlayAction::FillPoint;
        case kResetButton: return OverlayAction::ResetCamera;
        case kFullScreenButton: return OverlayAction::ToggleFullScreen;
        case kPopupButton: return OverlayAction::TogglePopup;
        case kAnimationButton: return OverlayAction::ToggleAnimation;
        case kHelpButton: return OverlayAction::ToggleHelp;
        default: return OverlayAction::None;
    }
}

// The area is tied to the help picture drawn at width - 239: it spans the picture's columns 183 to
// 222, so the two must move together.
bool InHelpCloseArea(int x, int y, int width) { return x >= width - 56 && x <= width - 17 && y >= 36 && y <= 48; }

void ToggleExpansion(std::vector<TreeItem>& tree, size_t position) {
    if (position >= tree.size() || !tree[position].hasChildren) return;
    TreeItem& item = tree[position];
    const size_t end = SubtreeEnd(tree, position);
    // expansion is 2 for open and 1 for closed. Closing hides all descendants but leaves their own
    // expansion alone, so reopening restores the nested state.
    if (item.expansion == 2) {
        item.expansion = 1;
        for (size_t i = position + 1; i < end; ++i) tree[i].shown = 0;
        return;
    }
    item.expansion = 2;
    // Walking down in pre-order: an item is listed when every ancestor up to this one is
    // expanded, which holds for depths up to `open`.
    int open = item.depth + 1;
    for (size_t i = position + 1; i < end; ++i) {
        if (tree[i].depth > open) continue;
        tree[i].shown = 1;
        // If a child at depth 1 is closed, open stays 1 and its depth 2 items are skipped; if it
        // is expanded, open becomes 2 and they are listed. The next item at depth 1 sets the limit
        // afresh.
        open = tree[i].hasChildren && tree[i].expansion == 2 ? tree[i].depth + 1 : tree[i].depth;
    }
}

void ToggleCheck(std::vector<TreeItem>& tree, size_t position) {
    if (position >= tree.size()) return;
    const size_t end = SubtreeEnd(tree, position);
    // 1 is ticked and 2 cleared; any value other than 1 becomes ticked. The whole subtree takes
    // the new mark, hidden items included.
    const int check = tree[position].check == 1 ? 2 : 1;
    for (size_t i = position; i < end; ++i) tree[i].check = check;
    bool cleared = check == 2;
    for (size_t parent = ParentOf(tree, position); parent < tree.size(); parent = ParentOf(tree, parent)) {
        // One cleared item clears every ancestor, so the children are examined only while all
        // levels so far are ticked. Ticking the last cleared child ticks its parent, and then the
        // grandparent is tested in the same way.
        if (!cleared) {
            const size_t parentEnd = SubtreeEnd(tree, parent);
            bool allTicked = true;
            // Direct children are enough, since the mark of each already sums up its own subtree.
            for (size_t i = parent + 1; i < parentEnd; ++i)
                if (tree[i].depth == tree[parent].depth + 1 && tree[i].check != 1) allTicked = false;
            cleared = !allTicked;
        }
        tree[parent].check = cleared ? 2 : 1;
    }
}

int ThumbLength(int content, int panel) {
    const int overflow = content - panel;
    if (overflow <= 0) return std::max(panel, 0);
    // A proportional thumb gives up one pixel for each pixel of overflow: content 250 in a panel
    // of 200 leaves 150, as long as that is not below kFixedThumb.
    return panel - kFixedThumb < overflow ? kFixedThumb : panel - overflow;
}

int ClampThumb(int position, int content, int panel) {
    // room is never negative, because std::clamp needs its lower bound not to exceed the upper
    // one.
    const int room = std::max(0, panel - ThumbLength(content, panel));
    return std::clamp(position, 0, room);
}

int RowOffset(int position, int content, int panel) {
    const int overflow = content - panel;
    if (overflow <= 0) return 0;
    const int at = ClampThumb(position, content, panel);
    if (panel - kFixedThumb < overflow) {
        const int track = panel - kFixedThumb;
        // The fixed thumb's travel is scaled to the overflow: with a track of 180 and an overflow
        // of 800, a thumb at 90 gives 400 and at 180 the full 800. The product is formed in long
        // long to avoid overflow, and an empty track gives 0 instead of a division by zero.
        return track > 0 ? static_cast<int>(static_cast<long long>(overflow) * at / track) : 0;
    }
    // A proportional thumb has exactly the overflow as its travel, so its position is already the
    // row offset.
    return at;
}

void SettleButtons(OverlayState& state, int x, int y, int width) {
    state.RestButtons();
    const OverlayButton hit = HitButton(x, y, width);
    if (hit != kButtonCount) state.buttons[hit] = 1;
}

// A move turns a pressed face into a hovered one but keeps pressedButton, so sliding off a button
// and back before the release still counts as a click.
void OverlayPointerMove(OverlayState& state, int x, int y, int width) {
    if (state.verticalDragging) state.verticalDelta = y - state.dragStartY;
    if (state.horizontalDragging) state.horizontalDelta = x - state.dragStartX;
    SettleButtons(state, x, y, width);
}

void OverlayPointerDown(OverlayState& state, int x, int y, int width) {
    state.verticalDragging = state.horizontalDragging = false;
    // Each thumb is tested against the rectangle of the last dirty draw, and at most one drag
    // starts.
    if (state.treeShown && Contains(state.verticalThumb, x, y)) {
        state.verticalDragging = true;
        state.dragStartY = y;
    } else if (state.treeShown && Contains(state.horizontalThumb, x, y)) {
        state.horizontalDragging = true;
        state.dragStartX = x;
    }
    const OverlayButton hit = HitButton(x, y, width);
    state.pressedButton = hit;
    state.RestButtons();
    if (hit != kButtonCount) state.buttons[hit] = 2;
}

OverlayAction OverlayPointerUp(OverlayState& state, std::vector<TreeItem>& tree, int x, int y, int width) {
    state.verticalDragging = state.horizontalDragging = false;
    // Set on every release, so the next draw folds the drag into the scroll and stores new boxes,
    // whether or not the tree changed.
    state.treeDirty = true;
    const OverlayButton hit = HitButton(x, y, width);
    const OverlayAction action =
        hit != kButtonCount && hit == state.pressedButton ? ActionOf(hit) : OverlayAction::None;
    state.pressedButton = kButtonCount;
    if (state.helpShown && InHelpCloseArea(x, y, width)) state.helpShown = false;
    if (state.treeShown) {
        for (size_t i = 0; i < tree.size(); ++i) {
            if (!tree[i].shown) continue;
            // The boxes date from the last dirty draw. The loop stops after one toggle, so a click
            // acts on a single row and the changed list is not searched further.
            if (tree[i].hasChildren && Contains(tree[i].expandBox, x, y)) {
                ToggleExpansion(tree, i);
                break;
            }
            if (Contains(tree[i].checkBox, x, y)) {
                ToggleCheck(tree, i);
                break;
            }
        }
    }
    SettleButtons(state, x, y, width);
    return action;
}

void DrawOverlay(SceneRenderer& renderer, OverlayState& state, std::vector<TreeItem>& tree, const OverlayView& view) {
    const int width = view.width, height = view.height;
    if (width < kOverlayMinSide || height < kOverlayMinSide) return;
    // The tree comes first, so the frame, help picture and toolbar are painted over its edges.
    if (state.treeShown) DrawTree(renderer, state, tree, view);

    renderer.DrawSprite(SpritePicture::Atlas, kCorner, 0, 0, kFrameColour);
    renderer.DrawSpriteRepeated(SpritePicture::Atlas, kTopTile, 5, 0, width - 10, kBandHeight, kFrameColour);
    renderer.DrawSprite(SpritePicture::Atlas, kCorner, width - 5, 0, kFrameColour);
    renderer.DrawSpriteRepeated(SpritePicture::Atlas, kBorder, 0, kBandHeight, 5, height - 5 - kBandHeight, kFrameColour);
    renderer.DrawSpriteRepeated(SpritePicture::Atlas, kBorder, width - 5, kBandHeight, 5, height - 5 - kBandHeight,
                                kFrameColour);
    renderer.DrawSpriteRepeated(SpritePicture::Atlas, kBorder, 0, height - 5, width, 5, kFrameColour);

    if (state.helpShown) renderer.DrawSprite(SpritePicture::Help, kHelpCell, width - 239, kBandHeight, kHelpColour);

    for (int x : kSeparators) renderer.DrawSprite(SpritePicture::Atlas, kSeparator, x, kButtonTop, 0xFFFFFFFF);
    // Faces are painted in hit order, so where two overlap the one on top is the one a click
    // reaches.
    for (OverlayButton button : kHitOrder) {
        if (!ButtonDrawn(button, width)) continue;
        const FacePlace face = FaceOf(button, view, state);
        // The state picks the column of the face: 1 is hovered, 2 pressed. The clamp keeps the
        // cell within the button's four faces.
        const int column = std::clamp(state.buttons[button], 0, 3);
        const SpriteCell cell {face.x + column * kFaceWidth, face.y, face.x + (column + 1) * kFaceWidth,
                               face.y + kFaceHeight};
        renderer.DrawSprite(SpritePicture::Atlas, cell, ButtonDrawX(button, width), kButtonTop, 0xFFFFFFFF);
    }
    // Labels need a second pass to lie over all the faces. Only state 1 shows one, so a press
    // hides it.
    for (OverlayButton button : kHitOrder) {
        if (state.buttons[button] != 1 || !ButtonDrawn(button, width)) continue;
        const Label label = LabelOf(button, view, state);
        const int x = button == kAnimationButton && state.animationPlaying ? width - 59 : ButtonDrawX(button, width);
        renderer.DrawSprite(SpritePicture::Atlas, label.cell, x, kBandHeight, 0xFFFFFFFF);
        if (view.font)
            renderer.DrawText(*view.font, label.text, x + 4, kBandHeight + 2, kTreeTextColour,
                              x + (label.cell.right - label.cell.left) - 2);
    }
}

}  // namespace model3d
