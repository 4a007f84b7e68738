// A book's movie, QuickTime movie and 3D model played in place on its pages by the real
// players (GStreamer, Mesa) under a display: each player lies over its item at the zoom, a
// zoom moves it, leaving the page hides it, and the book's close takes every player window.
// Screenshots are checked by pixel probes.
#include <gtest/gtest.h>
#include <gst/gst.h>
#include <unistd.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>
#include <sstream>
#include <string>

#include "doclib/lbf_object.h"
#include "platform/log.h"
#include "players/common/hosted_player.h"
#include "players/model3d/tests/model_fixtures.h"
#include "players/movie/shape_button.h"
#include "players/quicktime/qt_player_wnd.h"
#include "reader/document/tests/doc_test_support.h"
#include "reader/pageview/media_players.h"
#include "reader/web/web_service_client.h"
#include "res/resource_library.h"
#include "res/text_format.h"
#include "reader/pageview/tests/view_test_support.h"
#include "reader/pageview/tests/window_test_support.h"
#include "testing/kvrfixture/variants.h"
#include "testing/testweb/nginx_server.h"
#include "testing/testweb/recording_server.h"

namespace {

using namespace viewtest;
// Its own display with a window manager, started before wx.
ManagedDisplay* g_display = nullptr;
const auto* g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment("reader_page_media_window_tests", [] {
    g_display = new ManagedDisplay("1280x900x24");
    ASSERT_FALSE(g_display->Display().empty()) << g_display->Error();
    setenv("DISPLAY", g_display->Display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
}));

constexpr uint32_t kGreen = 0x00FF00, kRed = 0xFF0000, kClear3D = 0xCCC8B8;

// A media item of the book at (40, 60), 200 x 150 page units, on `page`.
kvrfixture::MediaItem item(const char16_t* name, int page, kvrfixture::Bytes bytes) {
    kvrfixture::MediaItem m;
    m.name = name;
    m.page = static_cast<int16_t>(page);
    m.x = 40;
    m.y = 60;
    m.width = 200;
    m.height = 150;
    m.bytes = std::move(bytes);
    return m;
}

// Runs a pipeline description to its end; empty on success, else why not.
std::string Encode(const std::string& description) {
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        std::string why = error ? error->message : "no pipeline";
        if (error) g_error_free(error);
        return why;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    std::string why = !msg ? "no end in 60 s" : GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR ? "encoder error" : "";
    if (msg) gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return why;
}

kvrfixture::Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return kvrfixture::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Near(uint32_t a, uint32_t b, int tolerance) { return Distance(a, b) <= tolerance; }

// How many probes of a grid over `r` (in the view) show `colour`.
int CountNear(const gfx::Image& shot, const players::HostRect& r, uint32_t colour, int tolerance) {
    int n = 0;
    for (int y = r.top + 6; y < r.bottom - 6; y += 6)
        for (int x = r.left + 6; x < r.right - 6; x += 6)
            if (Near(At(shot, x, y), colour, tolerance)) ++n;
    return n;
}

}  // namespace

TEST(PageMediaWindow, PlayersShowOverTheirItemsAndGoWithTheBook) {
    kvrfixture::TempDir dir;
    const std::string green = dir.path() + "/green.avi", red = dir.path() + "/red.mov";
    ASSERT_EQ(Encode("videotestsrc num-buffers=100 pattern=solid-color foreground-color=0xff00ff00 ! "
                     "video/x-raw,width=320,height=240,framerate=5/1 ! jpegenc quality=95 ! avimux ! "
                     "filesink location=\"" + green + "\""), "");
    ASSERT_EQ(Encode("videotestsrc num-buffers=100 pattern=solid-color foreground-color=0xffff0000 ! "
                     "video/x-raw,width=320,height=240,framerate=5/1 ! jpegenc quality=95 ! qtmux ! "
                     "filesink location=\"" + red + "\""), "");
    kvrfixture::Book book = doctest::SmallPagesBook(6, 300, 400);
    book.default_view.flags = 3;  // single page, fit page
    const std::string model = model3d_test::GreyCube(30.0f);
    book.media = {item(u"green.avi", 1, ReadAll(green)), item(u"red.mov", 2, ReadAll(red)),
                  item(u"cube.x", 3, kvrfixture::Bytes(model.begin(), model.end()))};
    const std::string path = doctest::WriteBook(dir, "media.kvr", book);

    BookWindow window;
    ASSERT_TRUE(window.Open(path, "media", wxSize(640, 560)));
    CPageViewCore& core = window.Core();
    core.m_viewSetting.nOption[1] = 0;  // no turn animation
    ASSERT_TRUE(window.ShowOpened());
    C2DViewerDoc& doc = *window.doc;
    const auto& media = doc.GetMediaList();
    ASSERT_EQ(media.size(), 3u);
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto& m : media)
            if (!doc.IsMediaReady(*m)) return false;
        return true;
    }, 30s));
    const std::string mediaFolder = doc.GetLBFObject()->GetMMPath();
    ASSERT_TRUE(std::filesystem::is_directory(mediaFolder));

    // The player of `index` once shown, and where its item lies now.
    const auto player = [&](int index) -> players::IHostedPlayer* {
        auto host = core.MediaHost();
        return host ? host->PlayerOf(*media[index]) : nullptr;
    };
    const auto expected = [&](int index) {
        const tagMediaObject& m = *media[index];
        const ViewRect page = core.m_mapPageRect[m.page];
        const auto z = [&](int v) { return static_cast<int>(v * core.m_fZoom); };
        return players::HostRect{z(m.left) + page.x, z(m.top) + page.y, z(m.right) + page.x, z(m.bottom) + page.y};
    };
    const auto showsOver = [&](int index) {
        return PumpUntil([&] {
            window.view->Refresh(false);
            players::IHostedPlayer* p = player(index);
            return p && p->HasWindow() && p->IsShown() && p->WindowRect() == expected(index);
        }, 60s);
    };
    // The page turned to and painted (its players are placed as it paints).
    const auto turnTo = [&](int page) {
        core.GotoPage(page, false);
        return PumpUntil([&] { return core.m_nCurPage == page && core.m_mapDrawnPages.count(page); }, 30s);
    };

    // The movie: over its item, playing green; the page shows around it.
    ASSERT_TRUE(turnTo(1));
    ASSERT_TRUE(showsOver(0));
    auto* movie = static_cast<players::IHostedMovie*>(player(0));
    ASSERT_TRUE(PumpUntil([&] { return movie->IsOpen() && movie->IsRenderCompleted(); }, 60s));
    movie->Play();
    players::HostRect r = expected(0);
    players::HostRect video{r.left, r.top, r.right, r.bottom - 30};  // above the bar
    ASSERT_TRUE(PumpUntil([&] { return CountNear(Shot(window.view), video, kGreen, 60) > 10; }, 30s));
    gfx::Image shot = Shot(window.view);
    const uint32_t outside = At(shot, r.left - 8, r.top + 20);
    EXPECT_FALSE(Near(outside, kGreen, 60) || Near(outside, 0, 60)) << std::hex << outside;

    // A zoom moves and resizes it.
    const float before = core.m_fZoom;
    core.m_fZoom = before * 1.25f;
    ASSERT_TRUE(core.SetZoomChoice(5));
    ASSERT_TRUE(showsOver(0));
    EXPECT_NE(player(0)->WindowRect(), r);
    ASSERT_TRUE(core.SetZoomChoice(0));
    ASSERT_TRUE(showsOver(0));
    ASSERT_TRUE(PumpUntil([&] { return movie->GetCurPosition() > 0; }, 30s));

    // The QuickTime movie: red over its item; the movie page left hides its player.
    ASSERT_TRUE(turnTo(2));
    ASSERT_TRUE(showsOver(1));
    EXPECT_FALSE(movie->IsShown());
    r = expected(1);
    ASSERT_TRUE(PumpUntil([&] { return CountNear(Shot(window.view), r, kRed, 60) > 10; }, 60s));

    // The model: the viewer's clear colour over its item.
    ASSERT_TRUE(turnTo(3));
    ASSERT_TRUE(showsOver(2));
    EXPECT_FALSE(player(1)->IsShown());
    r = expected(2);
    ASSERT_TRUE(PumpUntil([&] { return CountNear(Shot(window.view), r, kClear3D, 12) > 10; }, 60s));
    shot = Shot(window.view);
    EXPECT_FALSE(Near(At(shot, r.left - 8, r.top + 20), kClear3D, 12));

    // Back to the movie: the same player shows again; the viewer went with its page.
    ASSERT_TRUE(turnTo(1));
    ASSERT_TRUE(showsOver(0));
    EXPECT_EQ(player(0), movie);
    EXPECT_EQ(player(2), nullptr);
    // Four pages away the movie goes with its place kept, and comes back from there.
    movie->Play();
    ASSERT_TRUE(PumpUntil([&] { return movie->GetCurPosition() > 50; }, 30s));
    ASSERT_TRUE(turnTo(5));
    ASSERT_TRUE(PumpUntil([&] {
        window.view->Refresh(false);
        return player(0) == nullptr;
    }, 30s));
    const int kept = media[0]->savedPosition;
    EXPECT_GT(kept, 50);
    ASSERT_TRUE(turnTo(1));
    ASSERT_TRUE(showsOver(0));
    movie = static_cast<players::IHostedMovie*>(player(0));
    ASSERT_TRUE(PumpUntil([&] { return movie->IsOpen() && movie->GetCurPosition() >= kept - 20; }, 60s))
        << movie->GetCurPosition() << " of " << kept;

    // The book's close destroys every player and deletes the media files.
    const size_t childrenBefore = window.view->GetChildren().size();
    const std::shared_ptr<CMediaHost> host = core.MediaHost();
    EXPECT_EQ(host->PlayerCount(), 2u);  // the movie and the QuickTime movie
    doc.SetViewDrawn();
    doc.OnCloseDocument();
    EXPECT_TRUE(PumpUntil([&] {
        return host->PlayerCount() == 0 && window.view->GetChildren().size() == childrenBefore - 2 &&
               !std::filesystem::exists(mediaFolder);
    }, 15s));
    EXPECT_TRUE(Settle());
    EXPECT_EQ(host->PlayerCount(), 0u);
    EXPECT_EQ(window.view->GetChildren().size(), childrenBefore - 2);
    for (wxWindow* w : window.view->GetChildren()) {
        EXPECT_NE(w->GetName(), "QTPlayerWnd");
        EXPECT_NE(w->GetName(), "XPlayerWnd");
    }
    for (wxWindow* w : wxTopLevelWindows) EXPECT_TRUE(w == window.frame || !w->IsShown()) << w->GetLabel();
    for (const auto& m : media) EXPECT_EQ(m->player, nullptr);
    EXPECT_FALSE(std::filesystem::exists(mediaFolder));
    window.view->DetachDocument();
    window.doc.reset();
}

// The players' words in the reader come from its language library, English or Korean: the
// movie bar's button tooltips, and the words of QuickTime's menu button. The movie bar's time
// shows the total time, whole in its box.
TEST(PageMediaWindow, PlayersSpeakTheLanguageOfTheLibraryAndTheBarShowsTheTotalTime) {
    kvrfixture::TempDir dir;
    const std::string green = dir.path() + "/green.avi", red = dir.path() + "/red.mov";
    ASSERT_EQ(Encode("videotestsrc num-buffers=100 pattern=solid-color foreground-color=0xff00ff00 ! "
                     "video/x-raw,width=320,height=240,framerate=5/1 ! jpegenc ! avimux ! "
                     "filesink location=\"" + green + "\""), "");
    ASSERT_EQ(Encode("videotestsrc num-buffers=20 pattern=solid-color foreground-color=0xffff0000 ! "
                     "video/x-raw,width=320,height=240,framerate=5/1 ! jpegenc ! qtmux ! "
                     "filesink location=\"" + red + "\""), "");
    kvrfixture::Book book = doctest::SmallPagesBook(3, 300, 400);
    book.default_view.flags = 3;  // single page, fit page
    book.media = {item(u"green.avi", 0, ReadAll(green)), item(u"red.mov", 1, ReadAll(red))};
    const std::string path = doctest::WriteBook(dir, "words.kvr", book);

    const struct {
        const char* library;
        std::set<std::string> tooltips;
        std::vector<std::string> menu;  // docked, not full screen
    } languages[] = {
        {"Resource2DENG",
         {"Play", "Pause", "Stop", "Full screen", "Detach from the page", "Attach to the page", "Mute", "Sound on"},
         {"&Full screen", "&Detach from the page"}},
        {"Resource2DKOR",
         {"시작", "일시 정지", "정지", "전체화면", "페이지에서 분리", "페이지에 결합", "음소거", "음복원"},
         {"전체화면(&F)", "페이지에서 분리(&D)"}},
    };
    const std::shared_ptr<res::ResourceLibrary> before = res::Active();
    for (const auto& language : languages) {
        SCOPED_TRACE(language.library);
        res::SetActive(res::ResourceLibrary::Load(language.library));
        BookWindow window;
        ASSERT_TRUE(window.Open(path, "words", wxSize(640, 560)));
        CPageViewCore& core = window.Core();
        core.m_viewSetting.nOption[1] = 0;  // no turn animation
        ASSERT_TRUE(window.ShowOpened());
        C2DViewerDoc& doc = *window.doc;
        const auto& media = doc.GetMediaList();
        ASSERT_EQ(media.size(), 2u);
        ASSERT_TRUE(PumpUntil([&] { return doc.IsMediaReady(*media[0]) && doc.IsMediaReady(*media[1]); }, 30s));
        // The view's shown child window `isIt` picks.
        const auto playerWindow = [&](auto isIt) -> wxWindow* {
            for (wxWindow* w : window.view->GetChildren())
                if (w->IsShown() && isIt(w)) return w;
            return nullptr;
        };

        // The movie: its bar's buttons and time.
        core.GotoPage(0, false);
        players::IHostedMovie* movie = nullptr;
        ASSERT_TRUE(PumpUntil([&] {
            window.view->Refresh(false);
            auto host = core.MediaHost();
            movie = host ? static_cast<players::IHostedMovie*>(host->PlayerOf(*media[0])) : nullptr;
            return movie && movie->IsShown() && movie->IsOpen() && movie->IsRenderCompleted();
        }, 60s));
        wxWindow* bar = playerWindow([](wxWindow* w) { return w->FindWindow(5125) != nullptr; });
        ASSERT_NE(bar, nullptr);
        std::set<std::string> tooltips;
        for (wxWindow* child : bar->GetChildren())
            if (auto* button = dynamic_cast<CShapeBtn*>(child)) tooltips.insert(button->GetTooltipText().utf8_string());
        EXPECT_EQ(tooltips, language.tooltips);
        auto* time = dynamic_cast<wxStaticText*>(bar->FindWindow(5125));
        ASSERT_NE(time, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return time->GetLabel().EndsWith(" / 00:00:20"); }, 30s)) << time->GetLabel();
        EXPECT_TRUE(time->IsShown());
        EXPECT_LE(time->GetTextExtent(time->GetLabel()).x, time->GetSize().x) << time->GetLabel();

        // QuickTime: the words of its menu button.
        core.GotoPage(1, false);
        ASSERT_TRUE(PumpUntil([&] {
            window.view->Refresh(false);
            auto host = core.MediaHost();
            players::IHostedPlayer* p = host ? host->PlayerOf(*media[1]) : nullptr;
            return p && p->IsShown();
        }, 60s));
        auto* qt = dynamic_cast<CQTPlayer*>(playerWindow([](wxWindow* w) { return w->GetName() == "QTPlayerWnd"; }));
        ASSERT_NE(qt, nullptr);
        std::vector<std::string> words;
        const std::unique_ptr<wxMenu> menu = qt->BuildContextMenu();
        for (const wxMenuItem* entry : menu->GetMenuItems())
            if (!entry->IsSeparator()) words.push_back(entry->GetItemLabel().utf8_string());
        EXPECT_EQ(words, language.menu);

        doc.SetViewDrawn();
        doc.OnCloseDocument();
        EXPECT_TRUE(PumpUntil([&] {
            auto host = window.Core().MediaHost();
            return !host || host->PlayerCount() == 0;
        }, 15s)) << "the close left players";
        EXPECT_TRUE(Settle());
        window.view->DetachDocument();
        window.doc.reset();
    }
    res::SetActive(before);
}

// A book showing a movie, opened and closed again and again: every player that goes releases
// what it opened, so the process's descriptors stay as many as after the first rounds.
TEST(PageMediaWindow, OpeningAndClosingAMovieBookKeepsTheDescriptorsFlat) {
    kvrfixture::TempDir dir;
    const std::string clip = dir.path() + "/green.avi";
    ASSERT_EQ(Encode("videotestsrc num-buffers=20 pattern=solid-color foreground-color=0xff00ff00 ! "
                     "video/x-raw,width=160,height=120,framerate=5/1 ! jpegenc ! avimux ! "
                     "filesink location=\"" + clip + "\""), "");
    kvrfixture::Book book = doctest::SmallPagesBook(3, 300, 400);
    book.default_view.flags = 3;  // single page, fit page
    kvrfixture::MediaItem movie;
    movie.name = u"green.avi";
    movie.page = 1;
    movie.x = 40;
    movie.y = 60;
    movie.width = 200;
    movie.height = 150;
    movie.bytes = ReadAll(clip);
    book.media = {movie};
    const std::string path = doctest::WriteBook(dir, "movie.kvr", book);

    const auto descriptors = [] {
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
        return n;
    };
    constexpr int kRounds = 50, kWarmRounds = 3;
    size_t warm = 0, last = 0;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        BookWindow window;
        ASSERT_TRUE(window.Open(path, "movie", wxSize(480, 560)));
        window.Core().m_viewSetting.nOption[1] = 0;  // no turn animation
        ASSERT_TRUE(window.ShowOpened());
        C2DViewerDoc& doc = *window.doc;
        ASSERT_EQ(doc.GetMediaList().size(), 1u);
        const tagMediaObject& item = *doc.GetMediaList()[0];
        ASSERT_TRUE(PumpUntil([&] { return doc.IsMediaReady(item); }, 30s));
        window.Core().GotoPage(1, false);
        // Shown, its media open: the player has made everything it makes.
        players::IHostedMovie* player = nullptr;
        ASSERT_TRUE(PumpUntil([&] {
            window.view->Refresh(false);
            auto host = window.Core().MediaHost();
            player = host ? static_cast<players::IHostedMovie*>(host->PlayerOf(item)) : nullptr;
            return player && player->IsOpen() && player->IsRenderCompleted();
        }, 60s));
        doc.SetViewDrawn();
        doc.OnCloseDocument();
        EXPECT_TRUE(PumpUntil([&] {
            auto host = window.Core().MediaHost();
            return !host || host->PlayerCount() == 0;
        }, 15s)) << "the close left players";
        EXPECT_TRUE(Settle());
        window.view->DetachDocument();
        window.doc.reset();
        if (round == kWarmRounds) warm = descriptors();
        if (round == kRounds) last = descriptors();
    }
    // Nothing grows with the rounds; a leak of one socket pair a book would add 94.
    EXPECT_LE(last, warm + 2) << "after " << kRounds - kWarmRounds << " more rounds";
}

// An "urn://" item is asked of a loopback resolver off the paint: it appears once the answer
// (a movie nginx serves) is in; a resolver that never answers, or refuses the connection,
// leaves the page painted and the item absent.
TEST(PageMediaWindow, LinkedItemsAppearOnlyAfterTheirAnswer) {
    kvrfixture::TempDir dir;
    const std::string green = dir.path() + "/green.avi";
    ASSERT_EQ(Encode("videotestsrc num-buffers=100 pattern=solid-color foreground-color=0xff00ff00 ! "
                     "video/x-raw,width=320,height=240,framerate=5/1 ! jpegenc quality=95 ! avimux ! "
                     "filesink location=\"" + green + "\""), "");
    testweb::NginxServer nginx(testweb::NginxOptions{dir.path()});
    kvrfixture::Book book = doctest::SmallPagesBook(4, 300, 400);
    book.default_view.flags = 3;
    kvrfixture::MediaItem link;
    link.name = u"urn://green-clip";
    link.page = 1;
    link.x = 40;
    link.y = 60;
    link.width = 200;
    link.height = 150;
    book.media = {link};
    const std::string path = doctest::WriteBook(dir, "linked.kvr", book);

    enum class Resolver { Answers, NeverAnswers, Refuses };
    for (Resolver kind : {Resolver::NeverAnswers, Resolver::Refuses, Resolver::Answers}) {
        SCOPED_TRACE(static_cast<int>(kind));
        testweb::RecordingServer service(kind == Resolver::NeverAnswers
                                             ? testweb::Answer::Held()
                                             : testweb::Answer::Http(200, "Valid=\"Y\" URL=\"" + nginx.Url("green.avi") + "\""));
        const std::string host =
            kind == Resolver::Refuses ? "http://127.0.0.1:" + std::to_string(testweb::FreeLoopbackPort()) : service.Host();
        auto client = std::make_shared<CWebServiceClient>(host, host, false);
        BookWindow window;
        ASSERT_TRUE(window.Open(path, "linked media", wxSize(640, 560)));
        CPageViewCore& core = window.Core();
        core.m_viewSetting.nOption[1] = 0;
        core.m_makeMediaServices = [client] {
            CMediaHost::Services s = LoaderMediaServices(players::PlayerLoader::Instance());
            s.resolveUrn = [client](const std::string& l, std::string& url) { return ResolveUrnLink(*client, l, url); };
            return s;
        };
        ASSERT_TRUE(window.ShowOpened());
        tagMediaObject& item = *window.doc->GetMediaList().at(0);
        core.GotoPage(1, false);
        if (kind == Resolver::NeverAnswers) {
            ASSERT_TRUE(PumpUntil([&] { return service.RequestCount() == 1; }, 30s));
        }
        if (kind == Resolver::Refuses) {
            ASSERT_TRUE(PumpUntil([&] { return core.MediaHost() && core.MediaHost()->ResolutionFailed(item); }, 30s));
        }
        if (kind != Resolver::Answers) {
            // The page paints on while the question is open (or failed): no player over it.
            core.m_mapDrawnPages.clear();
            window.view->Refresh(false);
            ASSERT_TRUE(PumpUntil([&] { return core.m_mapDrawnPages.count(1) > 0; }, 10s));
            const ViewRect page = core.m_mapPageRect[1];
            const int x = page.x + static_cast<int>(140 * core.m_fZoom), y = page.y + static_cast<int>(135 * core.m_fZoom);
            const uint32_t probe = At(Shot(window.view), x, y);
            EXPECT_FALSE(Near(probe, kGreen, 60) || Near(probe, 0, 40)) << std::hex << probe;
            EXPECT_EQ(core.MediaHost()->PlayerOf(item), nullptr);
            EXPECT_EQ(core.MediaHost()->ResolutionPending(item), kind == Resolver::NeverAnswers);
            EXPECT_EQ(item.name, "urn://green-clip");
            continue;
        }
        ASSERT_TRUE(PumpUntil([&] {
            window.view->Refresh(false);
            players::IHostedPlayer* p = core.MediaHost()->PlayerOf(item);
            return p && p->IsShown();
        }, 60s));
        EXPECT_EQ(item.name, nginx.Url("green.avi"));
        auto* movie = static_cast<players::IHostedMovie*>(core.MediaHost()->PlayerOf(item));
        ASSERT_TRUE(PumpUntil([&] { return movie->IsOpen() && movie->IsRenderCompleted(); }, 60s));
        movie->Play();
        const players::HostRect r = movie->WindowRect();
        ASSERT_TRUE(PumpUntil([&] {
            return CountNear(Shot(window.view), players::HostRect{r.left, r.top, r.right, r.bottom - 30}, kGreen, 60) > 10;
        }, 30s));
    }
}


// A movie that cannot play, whether its file went from the book's work folder, its address
// answers 404 or nothing listens there, leaves a quiet placeholder in its item's frame: the
// item's name and one line of why from the language library. The path and the media layer's
// words go to the log only, and the page goes on being read.
TEST(PageMediaWindow, AMovieThatCannotPlayShowsAPlaceholderWithItsNameAndWhy) {
    kvrfixture::TempDir dir;
    testweb::NginxServer nginx(testweb::NginxOptions{dir.path()});  // serves no intro.mpg: 404
    const std::string refused = "http://127.0.0.1:" + std::to_string(testweb::FreeLoopbackPort()) + "/intro.mpg";
    const std::string notFound = nginx.Url("intro.mpg");
    kvrfixture::Book book = doctest::SmallPagesBook(5, 300, 400);
    book.default_view.flags = 3;  // single page, fit page
    book.media = {item(u"intro.mpg", 1, kvrfixture::Bytes(4096, 0x47)),
                  item(std::u16string(notFound.begin(), notFound.end()).c_str(), 2, {}),
                  item(std::u16string(refused.begin(), refused.end()).c_str(), 3, {})};
    const std::string path = doctest::WriteBook(dir, "unplayable.kvr", book);
    // The players write their lines only into a log that exists.
    const std::string logPath = platform::log::LogPath("quorvane.log");
    std::ofstream(logPath, std::ios::trunc).put('\n');
    const auto log = [&] {
        std::ifstream in(logPath);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };

    BookWindow window;
    ASSERT_TRUE(window.Open(path, "unplayable media", wxSize(640, 560)));
    CPageViewCore& core = window.Core();
    core.m_viewSetting.nOption[1] = 0;  // no turn animation
    ASSERT_TRUE(window.ShowOpened());
    C2DViewerDoc& doc = *window.doc;
    const auto& media = doc.GetMediaList();
    ASSERT_EQ(media.size(), 3u);
    ASSERT_TRUE(PumpUntil([&] { return doc.IsMediaReady(*media[0]); }, 30s));
    // The extracted file goes from the work folder before its page is shown.
    const std::string missing = media[0]->name;
    ASSERT_TRUE(std::filesystem::remove(missing)) << missing;
    const std::string workFolder = doc.GetLBFObject()->GetMMPath();

    const auto library = res::Active();
    const auto reason = [&](int id) { return library ? library->String(id).value_or("") : std::string(); };
    struct Case {
        int page;
        std::string name;    // as the book's item holds it
        std::string reason;  // the placeholder's line of why
    };
    const Case cases[] = {
        {1, missing, res::TextOr(40070, "The media file is missing.")},
        {2, notFound, res::TextOr(40071, "The media could not be fetched from its address.")},
        {3, refused, res::TextOr(40071, "The media could not be fetched from its address.")},
    };
    if (library) {
        EXPECT_EQ(cases[0].reason, reason(40070));
        EXPECT_EQ(cases[1].reason, reason(40071));
    }
    constexpr uint32_t kFill = 0xEEEEEE;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tagMediaObject& m = *media[c.page - 1];
        core.GotoPage(c.page, false);
        // The player's line for its failed open: what the placeholder shows, after the path.
        const std::string failed = "OpenFile failed: " + c.name;
        ASSERT_TRUE(PumpUntil([&] {
            window.view->Refresh(false);
            return log().find(failed) != std::string::npos;
        }, 60s)) << log();
        const std::string text = log();
        const size_t at = text.find(failed);
        const std::string line = text.substr(at, text.find_first_of("\r\n", at) - at);
        const size_t shownAt = line.find("; shown as ");
        ASSERT_NE(shownAt, std::string::npos) << line;
        const std::string shown = line.substr(shownAt + 11);
        EXPECT_EQ(shown, "\"intro.mpg\" - \"" + c.reason + "\"");
        EXPECT_EQ(shown.find(workFolder), std::string::npos);
        EXPECT_EQ(shown.find("127.0.0.1"), std::string::npos);

        // The player lies over its item, its video area the placeholder's panel, no black.
        players::IHostedPlayer* p = nullptr;
        ASSERT_TRUE(PumpUntil([&] {
            window.view->Refresh(false);
            p = core.MediaHost() ? core.MediaHost()->PlayerOf(m) : nullptr;
            return p && p->HasWindow() && p->IsShown();
        }, 30s));
        const players::HostRect r = p->WindowRect();
        const players::HostRect video{r.left, r.top, r.right, r.bottom - 35};
        ASSERT_TRUE(PumpUntil([&] { return CountNear(Shot(window.view), video, kFill, 6) > 10; }, 30s));
        const gfx::Image shot = Shot(window.view);
        const int probes = ((video.Width() - 7) / 6) * ((video.Height() - 7) / 6);
        EXPECT_GT(CountNear(shot, video, kFill, 6), probes / 2);
        EXPECT_EQ(CountNear(shot, video, 0x000000, 40), 0);
    }
    // The page is read on: the next page is drawn, and the failed players went from view.
    core.GotoPage(4, false);
    ASSERT_TRUE(window.ShowsSharp(4));
    ASSERT_TRUE(PumpUntil([&] {
        window.view->Refresh(false);
        for (const auto& m : media) {
            players::IHostedPlayer* p = core.MediaHost()->PlayerOf(*m);
            if (p && p->IsShown()) return false;
        }
        return true;
    }, 30s));
    core.GotoPage(0, false);
    EXPECT_TRUE(window.ShowsSharp(0));
}

// A book left open on a spread whose page carries a sound item (the page before it a linked
// movie whose address cannot be had) costs next to nothing while nobody reads: no paint
// follows another, and the process's CPU time over ten seconds stays under 5 % of a core.
TEST(PageMediaWindow, AnIdleBookWithMediaOnScreenCostsNothing) {
    kvrfixture::TempDir dir;
    const std::string sound = dir.path() + "/tone.wav";
    ASSERT_EQ(Encode("audiotestsrc num-buffers=200 ! audio/x-raw,rate=22050,channels=1 ! wavenc ! "
                     "filesink location=\"" + sound + "\""), "");
    kvrfixture::Book book = doctest::SmallPagesBook(6, 300, 400);
    book.default_view.flags = 1;  // the spread
    // Nothing answers on this port: neither the link service nor the movie's address.
    const std::string refused = "http://127.0.0.1:" + std::to_string(testweb::FreeLoopbackPort());
    auto client = std::make_shared<CWebServiceClient>(refused, refused, false);
    const std::u16string gone = std::u16string(refused.begin(), refused.end()) + u"/gone.mpg";
  for (const std::u16string& linked : {std::u16string(u"urn://gone-clip"), gone}) {
    SCOPED_TRACE(std::string(linked.begin(), linked.end()));
    book.media = {item(linked.c_str(), 0, {}), item(u"tone.wav", 1, ReadAll(sound))};
    const std::string path = doctest::WriteBook(dir, "idle.kvr", book);

    BookWindow window;
    ASSERT_TRUE(window.Open(path, "idle media", wxSize(900, 560)));
    CPageViewCore& core = window.Core();
    core.m_viewSetting.nOption[1] = 0;  // no turn animation
    core.m_makeMediaServices = [client] {
        CMediaHost::Services s = LoaderMediaServices(players::PlayerLoader::Instance());
        s.resolveUrn = [client](const std::string& l, std::string& url) { return ResolveUrnLink(*client, l, url); };
        return s;
    };
    ASSERT_TRUE(window.ShowOpened());
    C2DViewerDoc& doc = *window.doc;
    ASSERT_EQ(doc.GetViewMode(), 1);
    const auto& media = doc.GetMediaList();
    ASSERT_EQ(media.size(), 2u);
    ASSERT_TRUE(PumpUntil([&] { return doc.IsMediaReady(*media[1]); }, 30s));
    if (!IsUrnName(media[0]->name)) {
        // The reader was on the linked movie's page: its player is made and fails to open.
        const std::string logPath = platform::log::LogPath("quorvane.log");
        const std::string failed = "OpenFile failed: " + media[0]->name;
        const auto logged = [&] {
            std::ifstream in(logPath);
            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()).find(failed) !=
                   std::string::npos;
        };
        core.GotoPage(0, false);
        ASSERT_TRUE(PumpUntil([&] {
            auto host = core.MediaHost();
            return host && host->PlayerOf(*media[0]);
        }, 30s));
        ASSERT_TRUE(PumpUntil([&] {
            window.view->Refresh(false);
            return logged();
        }, 60s)) << "no line: " << failed;
        ASSERT_TRUE(Settle());
    }
    core.GotoPage(1, false);
    ASSERT_TRUE(PumpUntil([&] {
        auto host = core.MediaHost();
        players::IHostedPlayer* p = host ? host->PlayerOf(*media[1]) : nullptr;
        return p && p->HasWindow() && p->IsShown();
    }, 60s));
    auto* player = static_cast<players::IHostedMovie*>(core.MediaHost()->PlayerOf(*media[1]));
    ASSERT_TRUE(PumpUntil([&] { return player->IsOpen() && player->IsRenderCompleted(); }, 60s));
    ASSERT_TRUE(window.ShowsSharp(1));

    int paints = 0;
    const auto count = [&paints](wxPaintEvent& e) {
        ++paints;
        e.Skip();
    };
    window.view->Bind(wxEVT_PAINT, count);
    // Whatever the open and the turn asked for is over once a second passes without a paint
    // (a view that never stops is measured as it is after the cap).
    int seen = -1;
    auto quietSince = std::chrono::steady_clock::now();
    PumpUntil([&] {
        const auto now = std::chrono::steady_clock::now();
        if (paints != seen) seen = paints, quietSince = now;
        return now - quietSince >= 1s;
    }, 10s);
    const long long start = CpuTicksOf();
    paints = 0;
    Pump(10000);  // the span measured, not a wait for a state
    const long long spent = CpuTicksOf() - start;
    window.view->Unbind(wxEVT_PAINT, count);
    ASSERT_GE(start, 0);
    const long long bound = sysconf(_SC_CLK_TCK) * 10 / 20;  // 5 % of a core over 10 s
    EXPECT_LT(spent, bound) << "CPU ticks in 10 s idle; " << paints << " paints";
    EXPECT_LE(paints, 2) << "the idle view painted on its own";
  }
}
