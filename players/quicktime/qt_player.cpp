#include "players/quicktime/qt_player.h"

#include <gst/gst.h>

#include <mutex>

namespace {
std::mutex g_mutex;
bool g_started = false;

bool HasElement(const char* name) {
    GstElementFactory* f = gst_element_factory_find(name);
    if (!f) return false;
    gst_object_unref(f);
    return true;
}
}  // namespace

extern "C" int InitQT() {
    std::lock_guard lock(g_mutex);
    if (g_started) return 1;
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        if (error) g_error_free(error);
        return 0;
    }
    // playbin and appsink play anything; a QuickTime movie also needs its demuxer, without
    // which every movie of a book would fail to open later.
    if (!HasElement("playbin") || !HasElement("appsink") || !HasElement("qtdemux")) return 0;
    g_started = true;
    return 1;
}

extern "C" void ExitQT() {
    std::lock_guard lock(g_mutex);
    // GStreamer cannot be started again after gst_deinit in one process, and other players
    // of the reader share it: stopping only marks the layer unused.
    g_started = false;
}
