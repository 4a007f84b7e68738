// CPU cost of playing a movie through the player window: a 640x480 clip plays for 10 s into a
// window on the display, against the same clip decoded to a fakesink by one pipeline in the
// same process. Figure: CPU seconds per second of playback. Beside it, the floor of showing the
// frames at all: the same playbin as the player's (video, audio and volume only) into
// GStreamer's own X video sink, a window of the clip's size, which converts every frame to the
// display's pixels and puts it up as the player must.
#include <glib.h>
#include <sys/resource.h>
#include <wx/frame.h>

#include <chrono>
#include <cstdio>

#include "media_fixtures.h"
#include "players/movie/mpeg_player.h"
#include "testing/kvrfixture/child_process.h"
#include "wx_test_app.h"

namespace {

double CpuSeconds() {
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU seconds per wall second while `run` plays.
template <typename Run>
double CpuPerSecond(Run run) {
    const double cpu = CpuSeconds(), wall = WallSeconds();
    if (!run()) return -1;
    return (CpuSeconds() - cpu) / (WallSeconds() - wall);
}

}  // namespace

int main() {
    if (!movie_test::StartWx()) {
        std::fprintf(stderr, "bench_movie_play: no display\n");
        return 1;
    }
    kvrfixture::TempDir folder;
    std::string clip;
    try {
        clip = movie_test::MakeMedia(folder.path(), movie_test::Media::Vga10s);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_movie_play: %s\n", e.what());
        return 1;
    }

    const double reference = CpuPerSecond([&] {
        return movie_test::RunPipeline("filesrc location=\"" + clip + "\" ! decodebin ! videoconvert ! fakesink sync=true")
            .empty();
    });

    // The floor: the frames shown on the display by GStreamer alone.
    double shown = -1;
    std::string shownError;
    if (gchar* uri = g_filename_to_uri(clip.c_str(), nullptr, nullptr)) {
        shown = CpuPerSecond([&] {
            shownError = movie_test::RunPipeline(std::string("playbin flags=0x13 video-sink=ximagesink uri=\"") + uri + "\"");
            return shownError.empty();
        });
        g_free(uri);
    }

    auto* frame = new wxFrame(nullptr, wxID_ANY, "movie", wxPoint(0, 0), wxSize(660, 540));
    frame->Show();
    const PlayerRect rc {0, 0, 640, 515};  // 640 x 480 of video above the bar
    auto* player = new CMpegPlayer(&rc);
    player->SetSize(rc);
    player->m_bCreated = 1;
    player->Create(frame, wxID_ANY, wxPoint(0, 0), wxSize(rc.Width(), rc.Height()));
    player->SetFileName(wxString::FromUTF8(clip));
    movie_test::Pump(200);
    const double playing = CpuPerSecond([&] {
        if (player->OpenFile() != 1) return false;
        player->Play();
        // The clip ends by itself and the player rewinds; meanwhile the program's main loop
        // runs as in the reader, asleep between frames.
        return movie_test::RunLoopUntil([&] { return player->GetState() == PLAYER_RESET; }, 20000);
    });
    delete player;
    frame->Destroy();
    movie_test::StopWx();
    if (playing < 0 || reference <= 0) {
        std::fprintf(stderr, "bench_movie_play: the clip did not play\n");
        return 1;
    }
    std::printf("BENCH movie_play_640x480_cpu %.3f cpu_s_per_s ref=%.3f ratio=%.2f\n", playing, reference,
                playing / reference);
    if (shown > 0) {
        std::printf("BENCH movie_play_640x480_cpu_shown %.3f cpu_s_per_s ref=%.3f ratio=%.2f\n", playing, shown,
                    playing / shown);
        std::printf("# ref of the _shown line: the same playbin (video, audio, volume) into ximagesink, a 640x480 "
                    "window of its own: decoding, converting each frame to the display's pixels and putting it up "
                    "(the floor of showing the frames)\n");
    } else {
        std::printf("bench: movie_play_640x480_cpu_shown could not measure: %s\n",
                    shownError.empty() ? "no file address for the clip" : shownError.c_str());
    }
    return 0;
}
