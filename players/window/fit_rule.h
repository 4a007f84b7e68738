#pragma once
// How a player shows a video on a whole monitor: the largest picture of the video's shape that
// fits the monitor, centred. Pure, so it is tested as a table.
namespace players {

struct FittedVideo {
    double width = 0, height = 0;  // the fitted size
    int x = 0, y = 0;              // its place on the monitor, truncated
    // Nothing to fit (a video or a monitor without a size): the monitor shows black.
    bool Empty() const { return width <= 0 || height <= 0; }
};

FittedVideo FitVideo(int videoWidth, int videoHeight, int monitorWidth, int monitorHeight);

}  // namespace players
