#pragma once
// The page view's scroll bars as numbers. The layout sets a bar and reads the position back,
// because a bar limits its position to [min, max - page + 1]; the window side copies the model
// to its controls and never the other way round.
#include <algorithm>

struct ScrollBarModel {
    int nMin = 0;
    int nMax = 0;
    int nPage = 0;
    int nPos = 0;
    bool visible = false;

    // Highest position the bar accepts.
    int MaxPos() const { return std::max(nMin, nMax - std::max(nPage, 0) + 1); }
    // Sets range, page and position (limited); returns the accepted position.
    int Set(int min, int max, int page, int pos) {
        nMin = min;
        nMax = std::max(min, max);
        nPage = std::clamp(page, 0, nMax - nMin + 1);
        return SetPos(pos);
    }
    int SetPos(int pos) {
        nPos = std::clamp(pos, nMin, MaxPos());
        return nPos;
    }
    bool AtStart() const { return nPos <= nMin; }
    bool AtEnd() const { return nPos >= MaxPos(); }
};
