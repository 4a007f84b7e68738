/*
 * Computes bar, slider and popup geometry and colour shades from plain numbers, keeping no state
 * between calls. LayoutBar sets the full-size positions first, then lets a narrow width, and after
 * that a low sound, overwrite them. PlacePopup gives a popup's final rectangle, and UnfoldSteps
 * splits such a rectangle into the growing ones that lead up to it. Both need the same anchor
 * mode, or the popup would unfold from a different corner than the one it was placed by.
 */
#include "players/movie/bar_rules.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace movie {

BarLayout LayoutBar(int left, int top, int right, int bottom, bool audioOnly) {
    (void)top;
    BarLayout layout;
    const int width = right - left;
    // Full screen sits just left of detach, so with pictures the play, pause and stop buttons
    // start 21 further left. For right = 300, play is at 195 with pictures and at 216 without.
    const int b = audioOnly ? right : right - 21;
    const int row = bottom - 33;
    auto face = [](int x, int y) { return BarBox {x, y, kBarFaceWidth, kBarFaceHeight}; };
    layout.box[kBarPlay] = face(b - 84, row);
    layout.box[kBarPause] = face(b - 63, row);
    layout.box[kBarStop] = face(b - 42, row);
    layout.box[kBarFullScreen] = face(audioOnly ? kBarOffWindowX : b - 21, row);
    // Detach and attach share one place, as mute and unmute do, so whatever moves one must move
    // the other.
    layout.box[kBarDetach] = face(right - 21, row);
    layout.box[kBarAttach] = face(right - 21, row);
    layout.box[kBarTimeText] = {left + 2, row, 105, 11};
    layout.box[kBarSeek] = {left + 2, bottom - 20, std::max(0, width - 86), 20};
    layout.box[kBarMute] = face(right - 84, bottom - 18);
    layout.box[kBarUnmute] = face(right - 84, bottom - 18);
    layout.box[kBarVolume] = {right - 65, bottom - 20, 63, 20};
    layout.wide = width > kBarWideAbove;
    // Too narrow for every button: the least needed go (detach, then full screen, then stop)
    // and the others close up to the right, rather than run off the left edge.
    std::vector<BarControl> buttons {kBarPlay, kBarPause, kBarStop};
    if (!audioOnly) buttons.push_back(kBarFullScreen);
    buttons.push_back(kBarDetach);
    // A button takes 21 pixels with its gap. A width of 70 gives 68 / 21 = 3 buttons, and even a
    // zero or negative width keeps one.
    const int fit = std::max(1, (width - 2) / (kBarFaceWidth + 2));
    for (BarControl drop : {kBarDetach, kBarFullScreen, kBarStop, kBarPause}) {
        if (static_cast<int>(buttons.size()) <= fit) break;
        // For a sound the full-screen step erases nothing, so the count stays the same and the
        // loop goes on to drop stop.
        std::erase(buttons, drop);
        layout.box[drop].x = kBarOffWindowX;
        if (drop == kBarDetach) layout.box[kBarAttach].x = kBarOffWindowX;
    }
    // True only if a button was dropped, since 4 and 5 are the full counts. With right = 70 and
    // three buttons left, they land at 7, 28 and 49.
    if (buttons.size() < (audioOnly ? 4u : 5u)) {
        int x = right - static_cast<int>(buttons.size()) * (kBarFaceWidth + 2);
        for (BarControl c : buttons) {
            layout.box[c].x = x;
            if (c == kBarDetach) layout.box[kBarAttach].x = x;
            x += kBarFaceWidth + 2;
        }
    }
    if (audioOnly && bottom - top < kBarBand) {
        // Whatever the zoom, a sound keeps a button to start it and its time.
        const int y = top + std::max(0, (bottom - top - kBarFaceHeight) / 2);
        for (BarControl c : {kBarStop, kBarFullScreen, kBarDetach, kBarAttach, kBarMute, kBarUnmute})
            layout.box[c] = face(kBarOffWindowX, y);
        layout.box[kBarPlay] = face(left + 2, y);
        layout.box[kBarPause] = face(left + 2 + kBarFaceWidth + 2, y);
        const int textX = left + 2 + 2 * (kBarFaceWidth + 2);
        layout.box[kBarTimeText] = {textX, top, std::max(0, right - 2 - textX), std::max(0, bottom - top)};
        layout.box[kBarSeek] = layout.box[kBarVolume] = {kBarOffWindowX, y, 0, 0};
        layout.wide = false;
        layout.compact = true;
    }
    return layout;
}

// With a thumb 10 wide at 40, a client 200 wide and a maximum of 100, a click at 150 gives 155 *
// 100 / 200 = 77, and a click at 20 gives 15 * 100 / 200 = 7. The product is taken in 64 bits so
// that a large maximum does not overflow.
int SliderClickPosition(int x, int thumbLeft, int thumbWidth, int clientWidth, int maximum) {
    if (clientWidth <= 0 || maximum <= 0) return 0;
    const int half = thumbWidth / 2;
    const int64_t at = x > thumbLeft ? x + half : x - half;
    const int64_t position = at * maximum / clientWidth;
    return static_cast<int>(std::clamp<int64_t>(position, 0, maximum));
}

namespace {

// One channel from a hue t in turns: it climbs from p to q over the first sixth, holds q up to a
// half, and falls back to p by two thirds. Callers pass a hue between 0 and 1 moved by at most a
// third, so a single wrap is enough.
double HueToChannel(double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

}  // namespace

// Converts to hue, saturation and luminance, moves the luminance, and converts back. 0x808080
// moved by -333 goes from about 0.502 to 0.169 and comes out as 0x2B2B2B.
uint32_t AdjustLuminance(uint32_t rgb, int thousandths) {
    const double r = ((rgb >> 16) & 0xFF) / 255.0, g = ((rgb >> 8) & 0xFF) / 255.0, b = (rgb & 0xFF) / 255.0;
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
    double h = 0, s = 0, l = (hi + lo) / 2;
    const double d = hi - lo;
    // A grey has no spread between its channels; skipping it avoids a division by zero and leaves
    // s at 0, so all three channels become l.
    if (d > 0) {
        s = l > 0.5 ? d / (2 - hi - lo) : d / (hi + lo);
        if (hi == r) h = (g - b) / d + (g < b ? 6 : 0);
        else if (hi == g) h = (b - r) / d + 2;
        else h = (r - g) / d + 4;
        h /= 6;
    }
    l = std::clamp(l + thousandths / 1000.0, 0.0, 1.0);
    double nr = l, ng = l, nb = l;
    if (s > 0) {
        const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
        const double p = 2 * l - q;
        nr = HueToChannel(p, q, h + 1.0 / 3);
        ng = HueToChannel(p, q, h);
        nb = HueToChannel(p, q, h - 1.0 / 3);
    }
    auto channel = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return channel(nr) << 16 | channel(ng) << 8 | channel(nb);
}

PopupPlace PlacePopup(const PopupRequest& request, const PopupRect& desktop) {
    const int w = request.width, h = request.height;
    const int x = request.anchorX, y = request.anchorY;
    PopupRect r;
    switch (request.anchorMode) {
    case 0: r = {x, y - h, x + w, y}; break;
    case 2: r = {x - w, y - h, x, y}; break;
    case 3: r = {x - w, y, x, y + h}; break;
    default: r = {x, y, x + w, y + h}; break;
    }
    auto move = [&r](int dx, int dy) { r = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; };
    int shift = request.shift;
    if (request.centerHorizontally) move(-w / 2, 0);
    if (request.centerVertically) {
        move(0, -h / 2);
        // Vertical centring overrides the row shift; both together would move the popup twice.
        shift = -999;
    }
    // The extra half row puts the middle of a row at the anchor: shift 2 with rows of 20 moves up
    // 50, and shift 0 still moves up 10.
    if (shift != -999) move(0, -(shift * request.rowHeight + request.rowHeight / 2));

    if (r.right > desktop.right) move(desktop.right - r.right, 0);
    if (r.bottom > desktop.bottom) move(0, desktop.bottom - r.bottom);
    if (r.left < desktop.left) move(desktop.left - r.left, 0);
    if (r.top < desktop.top) move(0, desktop.top - r.top);

    PopupPlace place;
    place.rect = r;
    const int mode = request.anchorMode;
    place.anchorX = mode == 2 || mode == 3 ? r.right : r.left;
    place.anchorY = mode == 0 || mode == 2 ? r.bottom : r.top;
    return place;
}

std::vector<PopupRect> UnfoldSteps(const PopupRect& full, int anchorMode, int unfoldMode, int step) {
    std::vector<PopupRect> steps;
    if (unfoldMode < 1 || unfoldMode > 3 || full.Width() <= 0 || full.Height() <= 0) {
        steps.push_back(full);
        return steps;
    }
    // A step of zero or less would keep the loop below from ever reaching its end.
    step = std::max(step, 1);
    const bool fromRight = anchorMode == 2 || anchorMode == 3;
    const bool fromBottom = anchorMode == 0 || anchorMode == 2;
    const bool across = unfoldMode == 1 || unfoldMode == 3;
    const bool down = unfoldMode == 2 || unfoldMode == 3;
    // The longer growing side decides the number of steps, and the shorter one stops at its full
    // size. For 100 by 30 in mode 3 with step 40, the sizes are 40 by 30, 80 by 30 and 100 by 30.
    const int reach = std::max(across ? full.Width() : 0, down ? full.Height() : 0);
    for (int grown = step;; grown += step) {
        const int w = across ? std::min(grown, full.Width()) : full.Width();
        const int h = down ? std::min(grown, full.Height()) : full.Height();
        PopupRect r;
        r.left = fromRight ? full.right - w : full.left;
        r.right = r.left + w;
        r.top = fromBottom ? full.bottom - h : full.top;
        r.bottom = r.top + h;
        steps.push_back(r);
        if (grown >= reach) break;
    }
    steps.back() = full;
    return steps;
}

}  // namespace movie
