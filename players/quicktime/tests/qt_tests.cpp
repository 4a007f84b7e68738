#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "players/quicktime/qt_player.h"
#include "testing/kvrfixture/child_process.h"

namespace fs = std::filesystem;

TEST(QuickTimeLayer, StartsWithThePlayerElementsAndStopsAgain) {
    ASSERT_EQ(InitQT(), 1);
    EXPECT_EQ(InitQT(), 1);  // a second start is harmless
    // The elements are usable, not only registered.
    for (const char* name : {"appsink", "qtdemux"}) {
        GstElement* element = gst_element_factory_make(name, nullptr);
        ASSERT_NE(element, nullptr) << name;
        gst_object_unref(element);
    }
    ExitQT();
    EXPECT_EQ(InitQT(), 1);
    ExitQT();
}

// The layer is reported present only when every element the player needs is installed:
// each run sees a plugin folder holding only the named plugins of the system's.
TEST(QuickTimeLayer, MissingPluginsReportNoMovieLayer) {
    const std::string system = GST_PLUGINS_DIR;
    const char* bin = std::getenv("QUORVANE_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    kvrfixture::TempDir dir;
    struct Case {
        const char* what;
        std::vector<const char*> plugins;
        const char* answer;
    } cases[] = {
        {"everything the player needs", {"coreelements", "playback", "app", "isomp4"}, "1\n"},
        {"no QuickTime demuxer", {"coreelements", "playback", "app"}, "0\n"},
        {"no application sink", {"coreelements", "playback", "isomp4"}, "0\n"},
        {"no plugins at all", {}, "0\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path plugins = fs::path(dir.path()) / std::to_string(n++);
        fs::create_directories(plugins);
        for (const char* p : c.plugins) {
            const fs::path lib = fs::path(system) / ("libgst" + std::string(p) + ".so");
            ASSERT_TRUE(fs::exists(lib)) << lib;
            fs::create_symlink(lib, plugins / lib.filename());
        }
        const std::string registry = plugins.string() + "/registry.bin";
        const kvrfixture::ProgramResult r = kvrfixture::RunProgram(
            {"env", "GST_PLUGIN_SYSTEM_PATH_1_0=" + plugins.string(), "GST_PLUGIN_PATH_1_0=",
             "GST_PLUGIN_SYSTEM_PATH=" + plugins.string(), "GST_PLUGIN_PATH=",
             "GST_REGISTRY_1_0=" + registry, "GST_REGISTRY=" + registry,
             std::string(bin) + "/qt_init_probe"});
        EXPECT_EQ(r.exit_code, 0) << c.what << ": " << r.output;
        // GStreamer may warn on standard error; the answer is the last line.
        const size_t end = r.output.size() >= 2 ? r.output.rfind('\n', r.output.size() - 2) : std::string::npos;
        const std::string last = end == std::string::npos ? r.output : r.output.substr(end + 1);
        EXPECT_EQ(last, c.answer) << c.what << ": " << r.output;
    }
}
