#pragma once
// Where the window manager stacks the players' and the main window's top-level windows, read
// from the X server (_NET_CLIENT_LIST_STACKING lists the managed windows bottom first).
#include <cstdlib>
#include <sstream>
#include <string>

#include "testing/window_test_support.h"

namespace playertest {

// The first shown window titled `title`, as the X server names it; 0 when there is none.
inline unsigned long WindowId(const std::string& title) {
    std::istringstream in(wintest::ShownWindows(title));
    unsigned long id = 0;
    in >> id;
    return id;
}

// The window's place among the managed windows, bottom first; -1 when it is not listed.
inline int StackingPlace(unsigned long id) {
    const std::string list = wintest::RunTool({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).output;
    int place = 0;
    for (size_t at = list.find("0x"); at != std::string::npos; at = list.find("0x", at + 2), ++place)
        if (std::strtoul(list.c_str() + at, nullptr, 16) == id) return place;
    return -1;
}

// Whether the window titled `upper` is stacked above the one titled `lower`.
inline bool StackedAbove(const std::string& upper, const std::string& lower) {
    const int up = StackingPlace(WindowId(upper)), low = StackingPlace(WindowId(lower));
    return up >= 0 && low >= 0 && up > low;
}

}  // namespace playertest
