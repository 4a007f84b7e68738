/*
 * Passes web addresses through unchanged and has GStreamer turn other names into file URIs, with a
 * fixed fallback when that conversion fails.
 */
#include "players/media/media_uri.h"

#include <gst/gst.h>

namespace movie {
namespace {

// The search starts at position 0, so only a match at the very beginning counts.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::string MediaUri(const std::string& name) {
    if (StartsWith(name, "http://") || StartsWith(name, "mms://")) return name;
    gchar* uri = gst_filename_to_uri(name.c_str(), nullptr);
    if (!uri) return "file:///nonexistent";
    std::string result = uri;
    g_free(uri);
    return result;
}

}  // namespace movie
