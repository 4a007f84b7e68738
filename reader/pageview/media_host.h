#pragma once
// CMediaHost: the players of one book's media items, shared by the book's views. After each
// paint a view hands the host what it drew; the host makes, places, hides and destroys the
// players and keeps where playback stood. Items hold a handle of the host's (never a window a
// parent could delete behind the host's back). No toolkit here: the players come through the
// factories given, their windows are opaque handles.
//
// "urn://" names are resolved on a worker: a paint skips such an item while its answer is
// pending or failed (asked again at most every 10 s), a success replaces the name and asks
// for a paint. 3D models are read on a worker before their viewer window is made. The UI
// thread never waits on either.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "players/common/hosted_player.h"
#include "reader/document/viewer_document.h"
#include "reader/records/page_geometry.h"

enum class MediaKind { Movie = 0, Flash = 1, QuickTime = 2, Model = 3 };

// The player a media name asks for, by the extension of the name's last path segment (an
// address's query and fragment left out): "swf" Flash, "mov" QuickTime, "x" or "ex" the 3D
// viewer, anything else the movie player.
MediaKind ClassifyMediaName(const std::string& name);
// The name is an "urn://" link (any case).
bool IsUrnName(const std::string& name);
// The movie player plays the name as a sound, with no picture: "mp3", "wma" or "wav".
bool IsSoundName(const std::string& name);
// A sound's player never stands smaller than its compact bar (a play and a pause button side by
// side, 19 x 11 each): an item lower than that keeps its line as the middle, a narrower one its
// left edge. A sound item a pixel high at a small zoom still has a button to start it.
constexpr int kSoundPlayerMinWidth = 44, kSoundPlayerMinHeight = 15;
players::HostRect SoundPlayerRect(const players::HostRect& item);

class CMediaHost : public IMediaPlayerRegistry, public std::enable_shared_from_this<CMediaHost> {
public:
    struct Services {
        std::function<players::IHostedMovie*(const players::HostRect&)> makeMovie;
        std::function<players::IHostedQuickTime*()> makeQuickTime;
        std::function<players::IHostedModel*()> makeModel;
        // Whether the library of `kind`'s player is open; when not, its opening starts off the
        // UI thread and `ready` is posted once it is (none given: always ready).
        std::function<bool(MediaKind kind, std::function<void()> ready)> playersReady;
        // InitQT's answer kept by the application (1: movies can play).
        std::function<int()> quickTimeStarted;
        // Blocking; run on a worker only. True with an http or https address.
        std::function<bool(const std::string& link, std::string& url)> resolveUrn;
        // Runs a job off the UI thread (default: a thread of its own).
        std::function<void(std::function<void()>)> runWorker;
        // Queues a job for the UI thread (default: platform::UiPost); false when it cannot.
        std::function<bool(std::function<void()>)> postUi;
        std::function<uint64_t()> nowMs;
        std::function<void(const std::string&)> log;
    };
    explicit CMediaHost(Services services);
    ~CMediaHost() override;
    CMediaHost(const CMediaHost&) = delete;
    CMediaHost& operator=(const CMediaHost&) = delete;

    // The book's host, made with `make` and kept by the book when it has none yet.
    static std::shared_ptr<CMediaHost> ForDocument(IViewerDocument& doc, const std::function<Services()>& make);

    // What the page view drew in this paint.
    struct PageFrame {
        void* view = nullptr;
        int viewMode = 1;
        bool leftToRightSpread = true;  // the book's IsLeftToRight(-1)
        bool leftToRightSingle = true;  // the book's IsLeftToRight(1): the book's own direction
        int totalPages = 0;
        int currentPage = 0;
        double zoom = 1.0;
        const std::map<int, ViewRect>* pageRects = nullptr;  // view page index -> laid-out place
        std::function<bool(int index)> drawn;                // the page was drawn in this paint
        bool turning = false;                                // the page-turn animation runs
        std::function<void()> repaint;                       // a late answer asks for a paint
    };
    // Walks the book's media list once for the page view.
    void ShowPageMedia(IViewerDocument& doc, const PageFrame& frame);
    // The index under which the page view's tables hold `page`.
    static int PageIndexFor(int page, const PageFrame& frame);

    // Hides every shown player docked in `view` (the page view's turn outside the strips).
    void HideMediaPlayers(void* view);
    // Destroys the players docked in `view` (the view is going).
    void DestroyPlayersOf(void* view);
    void DestroyAllPlayers() override;
    void PauseDockedPlayers() override;

    // --- the text views' members: their routines from the point where the rectangle is known.
    enum class TextView { DiscreteReflow, Group, Reflow };
    struct TextFrame {
        TextView kind = TextView::DiscreteReflow;
        void* view = nullptr;
        int currentPage = 0;  // group view: the first visible page
        // Excludes a rectangle from the paint's clip region (discrete reflow and group views).
        std::function<void(const players::HostRect&)> excludeClip;
        std::function<void()> invalidateView;  // without erase
        std::function<void()> repaint;
    };
    // One item the text view shows over `rect`; false when nothing was placed for it.
    bool ShowTextItem(IViewerDocument& doc, tagMediaObject& item, const players::HostRect& rect,
                      const TextFrame& frame);
    // One item the text view does not show.
    void HideTextItem(tagMediaObject& item, const TextFrame& frame);

    // What a test reads: the player an item has now, and the pending resolutions.
    players::IHostedPlayer* PlayerOf(const tagMediaObject& item) const;
    bool ResolutionPending(const tagMediaObject& item) const;
    bool ResolutionFailed(const tagMediaObject& item) const;
    size_t PlayerCount() const { return m_entries.size(); }

    // Players stand for a few pages only: the page view makes them for the items it shows
    // within kKeepPages of its current page, at most kPlayersPerPaint in one paint (another
    // paint is asked for the rest, so the UI thread is never held making many), and no view
    // makes one while kMaxPlayers stand.
    static constexpr int kKeepPages = 3;  // players kept (paused, hidden) this near the current page
    static constexpr size_t kMaxPlayers = 16;
    static constexpr int kPlayersPerPaint = 4;

private:
    struct Entry;
    struct UrnState {
        bool pending = false;
        bool resolved = false;  // the name is a resolved link: the link's rules classify it
        bool failed = false;
        uint64_t failedAt = 0;
    };
    // The kind for this paint, false while an "urn://" name has no answer to show.
    bool KindForPaint(tagMediaObject& item, bool discrete, const std::function<void()>& repaint, MediaKind& kind);
    void AskResolution(tagMediaObject& item, const std::function<void()>& repaint);

    void ShowMovie(IViewerDocument& doc, tagMediaObject& item, int index, const players::HostRect& target,
                   bool visible, void* view, int current);
    void ShowQuickTime(IViewerDocument& doc, tagMediaObject& item, int index, const players::HostRect& target,
                       bool visible, void* view, int current);
    void ShowModel(IViewerDocument& doc, tagMediaObject& item, const players::HostRect& target, bool visible,
                   void* view, const std::function<void()>& repaint, bool raiseInPlace = true);
    void ShowFlash(tagMediaObject& item);
    // Shows the player over `target` in `view`. It is raised when it came, moved or was
    // reparented, and on every call with `raiseInPlace`: a raise has the toolkit draw the
    // player again, and the view beneath with it, so the page view (whose every paint places
    // its players) raises only what changed, or it would never stop painting.
    void Place(players::IHostedPlayer& player, void* view, const players::HostRect& target, bool justCreated,
               const std::function<void()>& redraw, bool raiseInPlace = true);

    bool Ready(MediaKind kind, const std::function<void()>& repaint);
    // Whether a player may be made now; logs the first refusal for the cap.
    bool UnderPlayerCap();
    Entry* EntryOf(const tagMediaObject& item) const;
    Entry& Add(tagMediaObject& item, MediaKind kind, std::unique_ptr<players::IHostedPlayer> player, void* view);
    void Destroy(tagMediaObject& item);
    void Log(const std::string& line) const;
    uint64_t Now() const;

    Services m_services;
    std::map<const tagMediaObject*, std::unique_ptr<Entry>> m_entries;
    std::map<const tagMediaObject*, UrnState> m_urn;
    std::set<const tagMediaObject*> m_flashLogged;
    bool m_capLogged = false;
    std::function<void()> m_repaint;
    uint64_t m_made = 0;  // the page view's, for answers to this paint
    // Told to late answers: they touch nothing of a host that has gone or was emptied.
    std::shared_ptr<int> m_generation;
};
