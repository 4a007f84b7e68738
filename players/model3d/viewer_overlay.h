#pragma once
// The 3D viewer's overlay: the toolbar band along the top, the structure-tree panel on the
// left and the help picture on the right, drawn over the model with the back end's sprite.
// Here are its layout, the hit tests, the buttons' states, the tree's expand and check rules
// and the scroll maths; the scene applies what a click asks for. No GL and no wx.
#include <vector>

#include "players/model3d/core/model_scene.h"
#include "players/model3d/scene_renderer.h"
#include "players/model3d/viewer_state.h"

namespace model3d {

class ViewerFont;

// What a click on a toolbar button asks of the scene.
enum class OverlayAction {
    None, ToggleTree, FillSolid, FillWireframe, FillPoint, ResetCamera, ToggleFullScreen, TogglePopup,
    ToggleAnimation, ToggleHelp
};

constexpr int kBandHeight = 35;      // the toolbar band; the panel and the labels start below it
constexpr int kFaceWidth = 30, kFaceHeight = 26;
constexpr int kOverlayMinSide = 100;  // smaller back buffers get no overlay drawn
constexpr int kRowHeight = 15;
constexpr int kScrollBarSide = 11;
constexpr int kFixedThumb = 20;
constexpr uint32_t kFrameColour = 0xFDFFFFFF, kHelpColour = 0xAAFFFFFF, kPanelColour = 0x22FFFFFF;
constexpr uint32_t kTreeTextColour = 0xFF000000;

// Where a button is drawn (x; y is 5) at this back-buffer width, and whether it is drawn at all.
int ButtonDrawX(OverlayButton button, int width);
bool ButtonDrawn(OverlayButton button, int width);
// The button whose hit area holds (x, y), or kButtonCount.
OverlayButton HitButton(int x, int y, int width);
OverlayAction ActionOf(OverlayButton button);
// The help picture's close area holds (x, y).
bool InHelpCloseArea(int x, int y, int width);

// The tree's rules on items in pre-order (item i has index i + 1). Expanding shows the
// item's children and, below them, the children of those that are expanded; collapsing hides
// every descendant. Clearing a check (1 -> 2) clears the item, its descendants and every
// ancestor; ticking it again (2 -> 1) ticks the item and its descendants, then each ancestor
// whose children are all ticked, up to the first ancestor that still has a cleared child;
// that one and all above it stay cleared.
void ToggleExpansion(std::vector<TreeItem>& tree, size_t position);
void ToggleCheck(std::vector<TreeItem>& tree, size_t position);

// A scroll bar's thumb: the fixed 20 pixels when the panel less 20 is shorter than what
// overflows it, else the panel's extent less the overflow.
int ThumbLength(int content, int panel);
// The thumb's position (scroll plus drag delta) kept inside the panel.
int ClampThumb(int position, int content, int panel);
// How far the rows move for a thumb at position.
int RowOffset(int position, int content, int panel);

// The pointer over the overlay, in client pixels of a back buffer `width` wide.
void OverlayPointerMove(OverlayState& state, int x, int y, int width);
void OverlayPointerDown(OverlayState& state, int x, int y, int width);
// Ends the drags and acts on the release: the help's close area and the tree's boxes here,
// and the button's action returned for the scene to run, but only when the press began on the
// same button (a drag that ends over the toolbar clicks nothing). The scene calls Settle
// after running it.
OverlayAction OverlayPointerUp(OverlayState& state, std::vector<TreeItem>& tree, int x, int y, int width);
// Buttons to their resting states, the one under (x, y) hovered.
void SettleButtons(OverlayState& state, int x, int y, int width);

struct OverlayView {
    int width = 0, height = 0;  // the back buffer
    bool popup = false;         // the popup button shows its docking face
    bool fullScreen = false;    // the full-screen button's label says it leaves
    const ViewerFont* font = nullptr;  // the tree's names and the labels' texts
};

// Draws the overlay (nothing below 100 x 100). While the tree is dirty the panel stores its
// boxes' and thumbs' rectangles and its extents for the hit tests, then it is clean.
void DrawOverlay(SceneRenderer& renderer, OverlayState& state, std::vector<TreeItem>& tree, const OverlayView& view);

}  // namespace model3d
