// Starts the wx application before the tests of this program and stops it after them.
#include <gtest/gtest.h>

#include "wx_test_app.h"

namespace {

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(movie_test::StartWx()) << "no display for the window tests"; }
    void TearDown() override { movie_test::StopWx(); }
};

[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

}  // namespace
