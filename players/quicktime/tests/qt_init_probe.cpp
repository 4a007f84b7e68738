// Prints InitQT's answer in a process of its own, so each run sees the plugins its
// environment gives it (GStreamer reads them once per process).
#include <cstdio>

#include "players/quicktime/qt_player.h"

int main() {
    std::printf("%d\n", InitQT());
    return 0;
}
