/*
 * Makes media files by running GStreamer pipelines kept as text in a table. MakeMedia finds the
 * recipe of a kind and returns at once if its file is already readable in the folder. Otherwise it
 * puts the output path into the text and hands it to RunPipeline, which blocks until the stream
 * ends, fails or runs out of time. An empty result means success; MakeMedia turns other text into
 * an exception. The file on disk is what one call leaves for the next.
 */
#include "media_fixtures.h"

#include <gst/gst.h>
#include <unistd.h>

#include <stdexcept>

namespace movie_test {
namespace {

// The file name doubles as the key for reuse within a folder, so two rows must not share one.
struct Recipe {
    Media kind;
    const char* file;
    // Used as a printf format, so a literal percent sign would have to be doubled. The quotes
    // around the path keep one with spaces in one piece.
    const char* pipeline;  // %1$s is the output path
};

// Pictures are 25 frames a second; tones are 44.1 kHz, 1024 samples a buffer (43 a second).
const Recipe kRecipes[] = {
    {Media::OggTheoraVorbis, "clip.ogg",
     "oggmux name=m ! filesink location=\"%1$s\" "
     "videotestsrc num-buffers=250 pattern=ball ! video/x-raw,width=160,height=120,framerate=25/1 ! theoraenc ! m. "
     "audiotestsrc num-buffers=431 samplesperbuffer=1024 ! audio/x-raw,rate=44100,channels=1 ! audioconvert ! vorbisenc ! m."},
    {Media::MjpegAvi, "clip.avi",
     "avimux name=m ! filesink location=\"%1$s\" "
     "videotestsrc num-buffers=75 pattern=ball ! video/x-raw,width=160,height=120,framerate=25/1 ! jpegenc ! m. "
     "audiotestsrc num-buffers=130 samplesperbuffer=1024 ! audio/x-raw,format=S16LE,rate=44100,channels=1 ! m."},
    {Media::MjpegQuickTime, "clip.mov",
     "qtmux name=m ! filesink location=\"%1$s\" "
     "videotestsrc num-buffers=75 pattern=ball ! video/x-raw,width=160,height=120,framerate=25/1 ! jpegenc ! m. "
     "audiotestsrc num-buffers=130 samplesperbuffer=1024 ! audio/x-raw,format=S16LE,rate=44100,channels=1 ! m."},
    {Media::Wmv, "clip.wmv",
     "asfmux name=m ! filesink location=\"%1$s\" "
     "videotestsrc num-buffers=75 pattern=ball ! video/x-raw,width=160,height=120,framerate=25/1 ! videoconvert ! "
     "avenc_wmv2 ! m. "
     "audiotestsrc num-buffers=130 samplesperbuffer=1024 ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! "
     "avenc_wmav2 ! m."},
    {Media::Wav, "tone.wav",
     "audiotestsrc num-buffers=130 samplesperbuffer=1024 ! audio/x-raw,format=S16LE,rate=44100,channels=1 ! wavenc ! "
     "filesink location=\"%1$s\""},
    {Media::Mp3, "tone.mp3",
     "audiotestsrc num-buffers=130 samplesperbuffer=1024 ! audio/x-raw,rate=44100,channels=1 ! audioconvert ! "
     "lamemp3enc ! xingmux ! filesink location=\"%1$s\""},
    {Media::SoundOnlyAvi, "sound.avi",
     "audiotestsrc num-buffers=130 samplesperbuffer=1024 ! audio/x-raw,format=S16LE,rate=44100,channels=1 ! avimux ! "
     "filesink location=\"%1$s\""},
    {Media::SolidGreenAvi, "green.avi",
     "videotestsrc num-buffers=75 pattern=solid-color foreground-color=0xff00ff00 ! "
     "video/x-raw,width=320,height=240,framerate=25/1 ! jpegenc quality=95 ! avimux ! filesink location=\"%1$s\""},
    {Media::SolidGreenLong, "green10.avi",
     "videotestsrc num-buffers=50 pattern=solid-color foreground-color=0xff00ff00 ! "
     "video/x-raw,width=320,height=240,framerate=5/1 ! jpegenc quality=95 ! avimux ! filesink location=\"%1$s\""},
    {Media::Vga10s, "vga.avi",
     "videotestsrc num-buffers=250 pattern=ball ! video/x-raw,width=640,height=480,framerate=25/1 ! jpegenc ! "
     "avimux ! filesink location=\"%1$s\""},
};

// A linear search over the static table, so the reference stays valid for the whole run. A new
// Media value needs a row above, or the lookup throws.
const Recipe& RecipeOf(Media kind) {
    for (const Recipe& r : kRecipes)
        if (r.kind == kind) return r;
    throw std::logic_error("no recipe");
}

}  // namespace

const char* MediaFileName(Media kind) { return RecipeOf(kind).file; }

std::string RunPipeline(const std::string& description, int timeoutMs) {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    // The parser can report an error and still return a partly built pipeline, so both are
    // released here.
    if (error) {
        std::string text = error->message;
        g_error_free(error);
        if (pipeline) gst_object_unref(pipeline);
        return text;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // Other messages are dropped while waiting; null means the time ran out. The cast comes before
    // the multiplication because nanoseconds outgrow an int: 60000 ms is 60,000,000,000.
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, static_cast<GstClockTime>(timeoutMs) * GST_MSECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    std::string result;
    if (!message) {
        result = "pipeline timed out";
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        // The error handed out here belongs to the caller, who frees it once its text is copied.
        gst_message_parse_error(message, &error, nullptr);
        result = error ? error->message : "pipeline error";
        if (error) g_error_free(error);
    }
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
    // GStreamer wants an element back in the NULL state before its last reference goes; this also
    // closes the output file.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return result;
}

std::string MakeMedia(const std::string& folder, Media kind) {
    const Recipe& recipe = RecipeOf(kind);
    const std::string path = folder + "/" + recipe.file;
    if (access(path.c_str(), R_OK) == 0) return path;
    char description[2048];
    std::snprintf(description, sizeof description, recipe.pipeline, path.c_str());
    const std::string error = RunPipeline(description);
    if (!error.empty()) {
        // A failed run may leave a partial file, which the readability check above would take for
        // a finished one next time.
        unlink(path.c_str());
        throw std::runtime_error(std::string("making ") + recipe.file + ": " + error);
    }
    return path;
}

}  // namespace movie_test
