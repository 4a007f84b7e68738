#pragma once
// The GStreamer side of a media graph, for tests and benchmarks that look inside it.
#include <gst/gst.h>

#include "players/media/media_graph.h"

namespace movie {

// The playbin of a graph made by CreateGstMediaGraph, or null (another graph, or not rendered).
GstElement* GstPipelineOf(MediaGraph* graph);

}  // namespace movie
