/*
 * Fills the monitor along the video's longer side first, then refits along the other if that
 * overflows.
 */
#include "players/window/fit_rule.h"

namespace players {

FittedVideo FitVideo(int w, int h, int mw, int mh) {
    FittedVideo fit;
    if (w <= 0 || h <= 0 || mw <= 0 || mh <= 0) return fit;
    double bw, bh;
    if (w < h) {
        bh = mh;
        // Cast before multiplying, so the product cannot overflow int and the division keeps its
        // fraction.
        bw = static_cast<double>(mh) * w / h;
        if (bw > mw) {
            bw = mw;
            bh = static_cast<double>(mw) * h / w;
        }
    } else {
        bw = mw;
        bh = static_cast<double>(mw) * h / w;
        // 1000x500 on 1280x400 comes out 640 high, so it is refitted to 800x400.
        if (bh > mh) {
            bh = mh;
            bw = static_cast<double>(mh) * w / h;
        }
    }
    fit.width = bw;
    fit.height = bh;
    fit.x = static_cast<int>((mw - bw) / 2);
    fit.y = static_cast<int>((mh - bh) / 2);
    return fit;
}

}  // namespace players
