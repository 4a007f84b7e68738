#include <gst/gst.h>
#include <gtest/gtest.h>

#include "players/quicktime/qt_player.h"

TEST(QuickTimeLayer, StartsWithThePlayerElementsAndStopsAgain) {
    ASSERT_EQ(InitQT(), 1);
    EXPECT_EQ(InitQT(), 1);  // a second start is harmless
    // The elements are usable, not only registered.
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    ASSERT_NE(sink, nullptr);
    gst_object_unref(sink);
    ExitQT();
    EXPECT_EQ(InitQT(), 1);
    ExitQT();
}
