#pragma once
// QuorvaneQTU: the movie layer for the whole reader. InitQT starts it once at start-up;
// ExitQT stops it at exit, only when InitQT returned 1.

// 1 when GStreamer started and the elements the player needs exist: playbin, appsink and
// the QuickTime demuxer (qtdemux).
extern "C" int InitQT();
extern "C" void ExitQT();
