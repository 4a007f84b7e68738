#pragma once
// The overlay toolbar's and the structure tree panel's state, kept by the 3D scene and drawn
// and driven by the viewer's overlay. No GL and no wx.
#include <array>

namespace model3d {

enum OverlayButton { kTreeButton, kSolidButton, kWireframeButton, kPointButton, kResetButton,
                     kFullScreenButton, kPopupButton, kAnimationButton, kHelpButton, kButtonCount };

struct PanelRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

struct OverlayState {
    std::array<int, kButtonCount> buttons {};  // 0 normal, 1 hover, 2 pressed or on
    int fillIndex = 0;                         // 0 solid, 1 wireframe, 2 point
    bool helpShown = false;
    bool treeShown = false;
    bool animationPlaying = true;
    int nextTreeIndex = 1;
    bool treeDirty = true;
    float panelWidth = 100;
    int contentHeight = 0;
    int panelHeight = 35;
    int minVerticalThumb = 20;
    PanelRect verticalThumb;
    int verticalScroll = 0, verticalDelta = 0;
    bool verticalDragging = false;
    int dragStartY = 0;
    int contentWidth = 0;
    int minHorizontalThumb = 20;
    PanelRect horizontalThumb;
    int horizontalScroll = 0, horizontalDelta = 0;
    bool horizontalDragging = false;
    int dragStartX = 0;
    // The button the left button went down on (kButtonCount: none); a release acts only there.
    int pressedButton = kButtonCount;

    // Every button to the state it rests in: the tree and help buttons on while their
    // panels show, the fill button of the current index on, the others normal.
    void RestButtons() {
        buttons.fill(0);
        if (treeShown) buttons[kTreeButton] = 2;
        if (helpShown) buttons[kHelpButton] = 2;
        buttons[kSolidButton + (fillIndex >= 0 && fillIndex <= 2 ? fillIndex : 0)] = 2;
    }
};

}  // namespace model3d
