#pragma once
// Test media made by GStreamer encoders when a test starts: short clips of a moving test picture
// and a tone, in the containers the player must play.
#include <string>

namespace movie_test {

enum class Media {
    OggTheoraVorbis,   // 10 s, 160x120, picture and sound
    MjpegAvi,          // 3 s, 160x120, picture and sound
    MjpegQuickTime,    // 3 s, 160x120, picture and sound
    Wmv,               // 3 s, 160x120 WMV2 with WMA2 sound in ASF
    Wav,               // 3 s tone
    Mp3,               // 3 s tone
    SoundOnlyAvi,      // an ".avi" holding a tone and no picture
    SolidGreenAvi,     // 3 s, 320x240, one solid colour (0, 255, 0) and no sound
    Vga10s,            // 10 s, 640x480 Motion-JPEG AVI for the benchmark
    SolidGreenLong,    // 10 s, 320x240, one solid colour (0, 255, 0) at 5 frames a second, no sound
};

// The file name of each kind ("clip.ogg", ...).
const char* MediaFileName(Media kind);

// Makes the file in folder (once per folder and kind) and returns its path. Throws
// std::runtime_error with the pipeline's error when the encoders are missing.
std::string MakeMedia(const std::string& folder, Media kind);

// Runs a pipeline description to its end, bounded; empty on success, else the error text.
std::string RunPipeline(const std::string& description, int timeoutMs = 60000);

}  // namespace movie_test
