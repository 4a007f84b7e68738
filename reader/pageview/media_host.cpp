/*
 * Keeps the player windows for a document's media items, with one Entry per item, found by the
 * item's address. At each paint the page view calls ShowPageMedia, and the text views call
 * ShowTextItem or HideTextItem per item; these sort the item by its name and then make, place,
 * hide or destroy its player. Link lookups and model reads run on workers and post their answers
 * back to the UI thread. Each answer carries a weak hold on m_generation and is dropped once the
 * host or its book has gone, so the tables are changed without locks.
 */
#include "reader/pageview/media_host.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <thread>

#include "platform/clock.h"
#include "platform/ui_call.h"
#include "reader/common/reader_log.h"
#include "reader/document/view_rules.h"

using players::HostRect;

namespace {

// A link whose lookup failed is not asked about again for this long, as every paint would
// otherwise start a new lookup.
constexpr uint64_t kUrnRetryMs = 10000;
constexpr int kKeepPages = CMediaHost::kKeepPages;

std::string Lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // the bytes of a UTF-8 name can be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Used on the answers of link lookups, so an answer that is a file path or has another scheme is
// turned down.
bool IsWebAddress(const std::string& url) {
    const std::string lower = Lower(url);
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

template <class... A>
std::string Format(const char* format, A... args) {
    // Longer lines are cut to 1023 characters. The arguments go to snprintf as they are, so
    // strings have to be passed as c_str().
    char line[1024];
    std::snprintf(line, sizeof line, format, args...);
    return line;
}

}  // namespace

// Upper and lower case both match. A name shorter than six characters simply gives a shorter piece
// and does not match.
bool IsUrnName(const std::string& name) { return Lower(name.substr(0, 6)) == "urn://"; }

namespace {

// The extension of a name's last path segment, in lower case.
std::string ExtensionOf(const std::string& name) {
    std::string path = name;
    // An address's query and fragment say nothing of its type.
    if (path.find("://") != std::string::npos) path = path.substr(0, path.find_first_of("?#"));
    // Both kinds of slash end a folder, so a dot in a folder name is not taken for an extension:
    // "set.one/clip" has none, while "set.one/Clip.v2.MP3" gives "mp3".
    const size_t slash = path.find_last_of("/\\");
    const std::string segment = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = segment.rfind('.');
    return dot == std::string::npos ? std::string() : Lower(segment.substr(dot + 1));
}

}  // namespace

// Movie is the answer for everything not listed, including sounds and names without an extension,
// so there is no failure case.
MediaKind ClassifyMediaName(const std::string& name) {
    const std::string ext = ExtensionOf(name);
    if (ext == "swf") return MediaKind::Flash;
    if (ext == "mov") return MediaKind::QuickTime;
    if (ext == "x" || ext == "ex") return MediaKind::Model;
    return MediaKind::Movie;
}

// Sounds are played by the movie player. This test only decides whether ShowMovie widens their
// rectangle.
bool IsSoundName(const std::string& name) {
    const std::string ext = ExtensionOf(name);
    return ext == "mp3" || ext == "wma" || ext == "wav";
}

// Enlarges a rectangle too small for the player's controls and leaves a larger one alone. Height
// grows evenly both ways: with a minimum of 40, an item from 100 to 120 gets top 100 + (20 - 40) /
// 2 = 90 and bottom 130. Width grows to the right only.
HostRect SoundPlayerRect(const HostRect& item) {
    HostRect r = item;
    if (r.Height() < kSoundPlayerMinHeight) {
        // Centred on the item's line.
        r.top = item.top + (item.Height() - kSoundPlayerMinHeight) / 2;
        r.bottom = r.top + kSoundPlayerMinHeight;
    }
    if (r.Width() < kSoundPlayerMinWidth) r.right = r.left + kSoundPlayerMinWidth;
    return r;
}

// A model is read on a worker before its window is made; the worker reads the player through
// this record, which takes the player over when the host lets go of it meanwhile.
struct ModelLoad {
    // Does not own the player. The entry owns it, or abandoned does once the host has let go, so
    // it stays alive for as long as the worker reads.
    players::IHostedModel* model = nullptr;
    std::string file, folder;
    long result = 0;
    // Set by the posted answer and not by the worker, so the host can test it on the UI thread
    // without a lock.
    bool done = false;
    std::unique_ptr<players::IHostedPlayer> abandoned;  // deleted on the UI thread when the read ends
};

struct CMediaHost::Entry {
    tagMediaObject* item = nullptr;
    MediaKind kind = MediaKind::Movie;
    // Compared by address to find a view's players; it is not dereferenced here.
    void* view = nullptr;
    uint64_t order = 0;  // players are hidden in the order they were made
    std::unique_ptr<players::IHostedPlayer> player;
    std::shared_ptr<ModelLoad> load;  // while a model is read or waits for its window
    // These casts are not checked at run time, so a caller has to know the entry's kind before
    // using one.
    players::IHostedMovie* Movie() const { return static_cast<players::IHostedMovie*>(player.get()); }
    players::IHostedQuickTime* QuickTime() const { return static_cast<players::IHostedQuickTime*>(player.get()); }
    players::IHostedModel* Model() const { return static_cast<players::IHostedModel*>(player.get()); }
};

// Only the worker, the posting and the clock get defaults. The other services may stay empty and
// are tested where they are used; without a maker, for instance, that kind of player is not made.
CMediaHost::CMediaHost(Services services) : m_services(std::move(services)), m_generation(std::make_shared<int>(0)) {
    if (!m_services.runWorker) m_services.runWorker = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
    if (!m_services.postUi) m_services.postUi = [](std::function<void()> job) { return platform::UiPost(std::move(job)); };
    if (!m_services.nowMs) m_services.nowMs = [] { return platform::NowMs(); };
}

CMediaHost::~CMediaHost() {
    // The book's items may have gone before a view's last hold on the host: only the players
    // are touched here.
    for (auto& [key, entry] : m_entries) {
        // A worker may still be reading through this player. Its share of the load record keeps
        // the player alive until the read's answer deletes it.
        if (entry->load && !entry->load->done) entry->load->abandoned = std::move(entry->player);
        entry->player.reset();
    }
}

// Gives all views of a document the same host. The services are asked for only when a host is
// made, so those of the first caller stay in force.
std::shared_ptr<CMediaHost> CMediaHost::ForDocument(IViewerDocument& doc, const std::function<Services()>& make) {
    if (auto host = std::dynamic_pointer_cast<CMediaHost>(doc.GetMediaPlayers())) return host;
    auto host = std::make_shared<CMediaHost>(make ? make() : Services{});
    doc.SetMediaPlayers(host);
    return host;
}

// The line is passed as an argument and not as the format, because media names in it may contain
// percent signs.
void CMediaHost::Log(const std::string& line) const {
    if (m_services.log) m_services.log(line);
    else LogPrintf("%s", line.c_str());
}

uint64_t CMediaHost::Now() const { return m_services.nowMs(); }

// False means not yet: the caller leaves the item alone, and the repaint given here brings it back
// for another try. Without the service every kind counts as ready. The callback may come late, so
// it tests the generation before it repaints.
bool CMediaHost::Ready(MediaKind kind, const std::function<void()>& repaint) {
    if (!m_services.playersReady) return true;
    std::weak_ptr<int> generation = m_generation;
    return m_services.playersReady(kind, [generation, repaint] {
        if (!generation.expired() && repaint) repaint();
    });
}

CMediaHost::Entry* CMediaHost::EntryOf(const tagMediaObject& item) const {
    auto it = m_entries.find(&item);
    return it == m_entries.end() ? nullptr : it->second.get();
}

players::IHostedPlayer* CMediaHost::PlayerOf(const tagMediaObject& item) const {
    Entry* e = EntryOf(item);
    return e ? e->player.get() : nullptr;
}

bool CMediaHost::ResolutionPending(const tagMediaObject& item) const {
    auto it = m_urn.find(&item);
    return it != m_urn.end() && it->second.pending;
}

// An item that was never asked about is neither pending nor failed. While a retry is running the
// old failure is not reported.
bool CMediaHost::ResolutionFailed(const tagMediaObject& item) const {
    auto it = m_urn.find(&item);
    return it != m_urn.end() && !it->second.pending && it->second.failed;
}

// Takes over the player and records it on the item. Callers come here only after EntryOf found
// nothing, since a second entry for the same item would replace the first. The returned reference
// stays good until Destroy, as the entry lives on the heap and not in the table itself.
CMediaHost::Entry& CMediaHost::Add(tagMediaObject& item, MediaKind kind, std::unique_ptr<players::IHostedPlayer> player,
                                   void* view) {
    auto entry = std::make_unique<Entry>();
    entry->item = &item;
    entry->kind = kind;
    entry->view = view;
    entry->player = std::move(player);
    entry->order = ++m_made;
    Entry& e = *entry;
    m_entries[&item] = std::move(entry);
    item.player = &e;
    item.mediaCode = static_cast<int>(kind);
    return e;
}

// The entry leaves the table and the item forgets it before the player is deleted, so anything the
// deletion sets off finds no half-gone player. Pointers and references to the entry or its player
// are dead after this call.
void CMediaHost::Destroy(tagMediaObject& item) {
    auto it = m_entries.find(&item);
    if (it == m_entries.end()) return;
    std::unique_ptr<Entry> entry = std::move(it->second);
    m_entries.erase(it);
    item.player = nullptr;
    if (entry->load && !entry->load->done) {
        // The worker still reads through the player: it goes when the read ends.
        entry->load->abandoned = std::move(entry->player);
        return;
    }
    entry->player.reset();
}

// The items are gathered first because Destroy erases from m_entries, which must not happen while
// the loop walks it.
void CMediaHost::DestroyPlayersOf(void* view) {
    std::vector<tagMediaObject*> items;
    for (auto& [key, entry] : m_entries)
        if (entry->view == view) items.push_back(entry->item);
    for (tagMediaObject* item : items) Destroy(*item);
}

void CMediaHost::DestroyAllPlayers() {
    std::vector<tagMediaObject*> items;
    for (auto& [key, entry] : m_entries) items.push_back(entry->item);
    for (tagMediaObject* item : items) Destroy(*item);
    m_urn.clear();
    m_flashLogged.clear();
    // Late answers of resolutions and model reads touch nothing of the book that went.
    m_generation = std::make_shared<int>(0);
}

// Players in their own popup window or in full screen go on playing. Models have nothing to pause
// and are only hidden.
void CMediaHost::PauseDockedPlayers() {
    for (auto& [key, entry] : m_entries) {
        players::IHostedPlayer& p = *entry->player;
        if (!p.HasWindow() || p.IsPopupMode() || p.IsFullScreen()) continue;
        // A hidden movie must not go on playing its sound.
        if (entry->kind == MediaKind::Movie) entry->Movie()->Pause();
        else if (entry->kind == MediaKind::QuickTime) entry->QuickTime()->Pause();
        if (p.IsShown()) p.Show(false);
    }
}

void CMediaHost::HideMediaPlayers(void* view) {
    std::vector<Entry*> entries;
    for (auto& [key, entry] : m_entries) entries.push_back(entry.get());
    // The table is keyed by address, which says nothing of age, so the entries are sorted by the
    // number Add gave them.
    std::sort(entries.begin(), entries.end(), [](Entry* a, Entry* b) { return a->order < b->order; });
    for (Entry* entry : entries) {
        players::IHostedPlayer& p = *entry->player;
        if (entry->view == view && p.HasWindow() && p.IsChildOf(view) && p.IsShown()) p.Show(false);
    }
}

// --- names ----------------------------------------------------------------------------------

void CMediaHost::AskResolution(tagMediaObject& item, const std::function<void()>& repaint) {
    // Runs at every paint that shows the link, so it has to be cheap when there is nothing to do.
    // A link that failed at 5000 ms is left alone until 15000 ms and then asked about again.
    UrnState& state = m_urn[&item];
    if (state.pending) return;
    if (state.failed && Now() - state.failedAt < kUrnRetryMs) return;
    // Without a resolver the link counts as failed, so ResolutionFailed can report it in place of
    // an endless wait.
    if (!m_services.resolveUrn) {
        state.failed = true;
        state.failedAt = Now();
        return;
    }
    state.pending = true;
    std::weak_ptr<int> generation = m_generation;
    tagMediaObject* target = &item;
    // The services and the name are copied, because the worker may outlive the host and the item.
    // It must not use this or target itself; they are only carried along for the posted answer.
    auto resolve = m_services.resolveUrn;
    auto post = m_services.postUi;
    const std::string link = item.name;
    m_services.runWorker([this, generation, target, resolve, post, link, repaint] {
        std::string url;
        bool ok = false;
        // An exception that left a thread would end the program, so it is turned into a failed
        // lookup.
        try {
            ok = resolve(link, url);
        } catch (...) {
            ok = false;
        }
        post([this, generation, target, ok, url, link, repaint] {
            // Has to come first: when the generation has expired, this and target may both point
            // at deleted objects.
            if (generation.expired()) return;
            UrnState& state = m_urn[target];
            state.pending = false;
            if (ok && IsWebAddress(url)) {
                state.failed = false;
                state.resolved = true;
                // With the real address in place the name is no longer a link, so the next paint
                // goes on to make a player and asks no more.
                target->name = url;
                if (repaint) repaint();
                return;
            }
            state.failed = true;
            state.failedAt = Now();
            Log(ok ? Format("media link %s: refused answer %s", link.c_str(), url.c_str())
                   : Format("media link %s: not resolved", link.c_str()));
        });
    });
}

// Returns false when the item cannot be shown at this paint, which is also the case for a link
// still without an answer. Names that were never links, and the discrete view, skip the limits
// that apply to resolved links.
bool CMediaHost::KindForPaint(tagMediaObject& item, bool discrete, const std::function<void()>& repaint,
                              MediaKind& kind) {
    if (IsUrnName(item.name)) return false;
    auto it = m_urn.find(&item);
    if (it != m_urn.end() && it->second.resolved && !discrete) {
        // A resolved link: QuickTime only while movies can play here, a model never.
        kind = ClassifyMediaName(item.name);
        if (kind == MediaKind::Model) return false;
        if (kind == MediaKind::QuickTime &&
            !(Ready(kind, repaint) && m_services.quickTimeStarted && m_services.quickTimeStarted() == 1))
            return false;
        return true;
    }
    kind = ClassifyMediaName(item.name);
    return true;
}

// --- the page view ---------------------------------------------------------------------------

int CMediaHost::PageIndexFor(int page, const PageFrame& f) {
    // The view page that shows the item's book page, as for the page's links.
    return view_rules::FromBookOrder(page, f.totalPages, f.viewMode, f.leftToRightSingle);
}

namespace {

// An item's rectangle at the zoom, over its page's place; false for an empty or inverted one.
bool TargetOf(const tagMediaObject& item, double zoom, const ViewRect& page, HostRect& out) {
    if (item.right <= item.left || item.bottom <= item.top) return false;
    const auto scaled = [zoom](int v) {
        // Cuts toward zero, so 33 at zoom 1.5 gives 49. The clamp comes before the cast because a
        // double too large for an int has no defined result, and it leaves room for adding the
        // page's place.
        const double d = std::trunc(v * zoom);
        return static_cast<int>(std::clamp(d, -1e7, 1e7));
    };
    out = HostRect{scaled(item.left) + page.x, scaled(item.top) + page.y, scaled(item.right) + page.x,
                   scaled(item.bottom) + page.y};
    // Tested again after scaling, as a thin item can vanish: edges 10 and 11 at zoom 0.5 both
    // become 5.
    return out.right > out.left && out.bottom > out.top;
}

}  // namespace

// Limits only the making of new players; those that already stand are still shown and moved. The
// log line is written once, as the limit may be met at every paint.
bool CMediaHost::UnderPlayerCap() {
    if (m_entries.size() < kMaxPlayers) return true;
    if (!m_capLogged) {
        m_capLogged = true;
        Log(Format("%zu players stand: no more are made until some go", m_entries.size()));
    }
    return false;
}

// Visits every ready item, visible or not, because the Show methods also hide or destroy the
// players of items that went out of view. Must run on the UI thread, as it makes and moves
// windows.
void CMediaHost::ShowPageMedia(IViewerDocument& doc, const PageFrame& f) {
    if (doc.IsClosing()) return;
    // Kept for ShowQuickTime and ShowMovie, which take no repaint of their own but need one for
    // Ready.
    m_repaint = f.repaint;
    int made = 0;
    bool deferred = false;
    for (const auto& owned : doc.GetMediaList()) {
        // Tested again for each item, since the document may begin to close while a player is
        // being made.
        if (doc.IsClosing()) return;
        tagMediaObject* item = owned.get();
        if (!item || !doc.IsMediaReady(*item)) continue;
        const int index = PageIndexFor(item->page, f);
        Entry* entry = EntryOf(*item);
        if (f.turning) {
            // No player shows or is made while a page turns.
            if (entry && entry->player->HasWindow() && entry->player->IsShown() && !entry->player->IsPopupMode())
                entry->player->Show(false);
            continue;
        }
        HostRect target;
        bool visible = false;
        if (f.pageRects) {
            // A page counts as visible only if it has a non-empty place and is really drawn.
            // TargetOf may still refuse the item.
            auto slot = f.pageRects->find(index);
            if (slot != f.pageRects->end() && !(slot->second == ViewRect{}) && f.drawn && f.drawn(index))
                visible = TargetOf(*item, f.zoom, slot->second, target);
        }
        // Players stand for a few pages only, however many the view shows.
        if (std::abs(index - f.currentPage) > kKeepPages) visible = false;
        if (IsUrnName(item->name)) {
            // Only a link the page shows is asked about.
            if (visible) AskResolution(*item, f.repaint);
            continue;
        }
        MediaKind kind;
        if (!KindForPaint(*item, false, f.repaint, kind)) continue;
        // Flash is left out because no player is made for it.
        if (visible && !entry && kind != MediaKind::Flash) {
            // A new player: a few a paint, under the cap.
            if (!UnderPlayerCap()) continue;
            if (made == kPlayersPerPaint) {
                deferred = true;
                continue;
            }
            // Counts tries and not successes, so items whose player cannot be made also use up
            // this paint's share.
            ++made;
        }
        switch (kind) {
            case MediaKind::Flash: ShowFlash(*item); break;
            case MediaKind::QuickTime: ShowQuickTime(doc, *item, index, target, visible, f.view, f.currentPage); break;
            case MediaKind::Model: ShowModel(doc, *item, target, visible, f.view, f.repaint, false); break;
            case MediaKind::Movie: ShowMovie(doc, *item, index, target, visible, f.view, f.currentPage); break;
        }
    }
    // The players left for later come with the next paint, once the UI thread has been free.
    if (deferred && f.repaint && m_services.postUi) {
        std::weak_ptr<int> generation = m_generation;
        // The repaint is posted and not called directly, since this code is itself running inside
        // a paint.
        m_services.postUi([generation, repaint = f.repaint] {
            if (!generation.expired()) repaint();
        });
    }
}

// Brings a player to its place and touches only what differs, so repeated paints with the same
// target do nothing. The parent is put right before the rectangle, which is meant within that
// parent. The player is raised after a change, or always when raiseInPlace is set.
void CMediaHost::Place(players::IHostedPlayer& p, void* view, const HostRect& target, bool justCreated,
                       const std::function<void()>& redraw, bool raiseInPlace) {
    bool changed = justCreated;
    if (justCreated) p.Show(true);
    if (!p.IsChildOf(view)) {
        p.Reparent(view);
        changed = true;
    }
    if (!p.IsShown()) {
        p.Show(true);
        changed = true;
    }
    if (!(p.WindowRect() == target)) {
        p.MoveTo(target);
        // Runs after the move, so a movie can fit its picture to the new rectangle.
        if (redraw) redraw();
        changed = true;
    }
    if (changed || raiseInPlace) p.Raise();
}

void CMediaHost::ShowFlash(tagMediaObject& item) {
    item.mediaCode = static_cast<int>(MediaKind::Flash);
    // The insert succeeds only the first time, which gives one log line per item and not one per
    // paint. Pages count from 0, hence the + 1.
    if (m_flashLogged.insert(&item).second)
        Log(Format("Flash item on page %d (%s) is not played: nothing can play Flash here", item.page + 1,
                   item.name.c_str()));
}

// Works in steps over several paints. The first visible paint adds the entry and starts the read,
// paints during the read return early, the paint after it makes the window, and later ones only
// place it. The repaint at the end of the read is what brings on the window step.
void CMediaHost::ShowModel(IViewerDocument& doc, tagMediaObject& item, const HostRect& target, bool visible,
                           void* view, const std::function<void()>& repaint, bool raiseInPlace) {
    if (doc.IsClosing()) return;
    Entry* e = EntryOf(item);
    if (e && e->player->IsPopupMode()) return;
    // A model out of view is destroyed and not kept hidden. Destroy also copes with a read that is
    // still running.
    if (!visible) {
        if (e) {
            if (e->player->HasWindow()) e->Model()->Deactivate();
            Destroy(item);
        }
        return;
    }
    if (!e) {
        if (!m_services.makeModel || !Ready(MediaKind::Model, repaint)) return;
        std::unique_ptr<players::IHostedPlayer> made(m_services.makeModel());
        if (!made) return;
        e = &Add(item, MediaKind::Model, std::move(made), view);
        e->player->SetTitle(doc.GetDocTitle(), item.logicalPage, item.page + 1);
        Log(Format("URL= %s", item.name.c_str()));
        auto load = std::make_shared<ModelLoad>();
        // Splits the name and keeps the slash with the folder: "models/car.x" gives the file
        // "car.x" and the folder "models/". Without a slash the folder is empty.
        const size_t slash = item.name.find_last_of("/\\");
        load->file = slash == std::string::npos ? item.name : item.name.substr(slash + 1);
        load->folder = slash == std::string::npos ? std::string() : item.name.substr(0, slash + 1);
        load->model = e->Model();
        e->load = load;
        std::weak_ptr<int> generation = m_generation;
        auto post = m_services.postUi;
        // The worker holds the load record and not the host, so the host may go while the read
        // runs. If the read throws, the result stays -1.
        m_services.runWorker([load, post, generation, repaint] {
            long result = -1;
            try {
                result = load->model->LoadModel(load->file, load->folder);
            } catch (...) {
            }
            // Back on the UI thread, where the player may be deleted. If the host let go during
            // the read, abandoned holds the player and this reset is what frees it.
            const bool posted = post([load, result, generation, repaint] {
                load->result = result;
                load->done = true;
                load->abandoned.reset();
                if (!generation.expired() && repaint) repaint();
            });
            // Without a UI thread to take it, the player is left rather than deleted here.
            if (!posted) (void)load->abandoned.release();
        });
        return;
    }
    if (e->load && !e->load->done) return;  // the model is still being read
    players::IHostedModel& model = *e->Model();
    if (!model.HasWindow()) {
        // After a failure the entry stays without a window, so the next paint tries again.
        if (!model.CreateWindowIn(view, target)) return;
        Place(model, view, target, true, nullptr);
        const std::string file = e->load ? e->load->file : item.name;
        const std::string folder = e->load ? e->load->folder : std::string();
        const long result = model.CreateGravimon(file, folder);
        if (result < 0)
            Log(Format("FCEX[0x%x]:%s,%s", static_cast<unsigned>(result), file.c_str(), folder.c_str()));
        return;
    }
    // A full-screen model must not be moved into the page's rectangle. It is only brought forward.
    if (model.IsFullScreen()) {
        if (!(model.WindowRect() == target)) {
            model.Raise();
            model.Activate();
        }
        return;
    }
    // Has to be read before Place, which shows the player.
    const bool wasHidden = !model.IsShown();
    Place(model, view, target, false, nullptr, raiseInPlace);
    if (wasHidden) model.Activate();
}

// Keeps a player paused on nearby pages and destroys it further away, remembering where it stood.
// Players in a popup or in full screen are left where they are; the popup branch at most gives the
// focus back once.
void CMediaHost::ShowQuickTime(IViewerDocument& doc, tagMediaObject& item, int index, const HostRect& target,
                               bool visible, void* view, int current) {
    if (doc.IsClosing()) return;
    Entry* e = EntryOf(item);
    if (e) {
        players::IHostedQuickTime& qt = *e->QuickTime();
        if (qt.IsPopupMode()) {
            if (qt.FocusedAfterPopup()) {
                qt.TakeFocus();
                qt.SetFocusedAfterPopup(0);
            }
            return;
        }
        if (qt.IsFullScreen()) return;
    }
    if (!visible) {
        if (!e || !e->player->HasWindow()) return;
        players::IHostedQuickTime& qt = *e->QuickTime();
        // Both ends count as near: with the view at page 10, index 10 + kKeepPages still keeps its
        // player, and the next one loses it.
        if (index >= current - kKeepPages && index <= current + kKeepPages) {
            qt.Pause();
            qt.Show(false);
        } else {
            // Read before the player goes. The item outlives the player and hands the position to
            // the next one.
            item.savedPosition = static_cast<int>(qt.GetMoviePos());
            qt.Pause();
            qt.Show(false);
            Destroy(item);
        }
        return;
    }
    bool created = false;
    if (!e) {
        if (!m_services.makeQuickTime || !Ready(MediaKind::QuickTime, m_repaint)) return;
        std::unique_ptr<players::IHostedPlayer> made(m_services.makeQuickTime());
        if (!made) return;
        e = &Add(item, MediaKind::QuickTime, std::move(made), view);
        e->player->SetTitle(doc.GetDocTitle(), item.logicalPage, item.page + 1);
        created = true;
    }
    players::IHostedQuickTime& qt = *e->QuickTime();
    if (!qt.HasWindow()) {
        if (!qt.CreateWindowIn(view, target)) return;
        // Also covers a player whose window could not be made at an earlier paint: its movie has
        // not been opened yet either.
        created = true;
    }
    Place(qt, view, target, created, nullptr, false);
    if (created) {
        qt.OpenMovie(item.name);
        if (item.savedPosition > 0) {
            qt.SetMoviePos(item.savedPosition);
            // Cleared once used, so the position is not applied a second time.
            item.savedPosition = 0;
        }
    }
}

// Hides, shows or makes the movie player of one item. The file is opened only in the call that
// makes the player; later calls just place it. Sounds get a rectangle large enough for the
// controls.
void CMediaHost::ShowMovie(IViewerDocument& doc, tagMediaObject& item, int index, const HostRect& itemRect,
                           bool visible, void* view, int current) {
    if (doc.IsClosing()) return;
    const HostRect target = IsSoundName(item.name) ? SoundPlayerRect(itemRect) : itemRect;
    Entry* e = EntryOf(item);
    if (e && e->player->IsPopupMode()) return;
    if (!visible) {
        if (!e) return;
        players::IHostedMovie& movie = *e->Movie();
        // The position is read and the player destroyed only for a movie that is open, has
        // finished rendering and is far away. Otherwise it is stopped and hidden but kept.
        if (movie.IsOpen() && movie.IsRenderCompleted() && std::abs(index - current) > kKeepPages) {
            item.savedPosition = movie.GetCurPosition();
            movie.Stop();
            movie.Show(false);
            // The movie reference is dead after this, so nothing below may use it.
            Destroy(item);
        } else {
            movie.Stop();
            if (movie.HasWindow()) movie.Show(false);
        }
        return;
    }
    bool created = false;
    if (!e) {
        if (!m_services.makeMovie || !Ready(MediaKind::Movie, m_repaint)) return;
        std::unique_ptr<players::IHostedPlayer> made(m_services.makeMovie(target));
        if (!made) return;
        e = &Add(item, MediaKind::Movie, std::move(made), view);
        e->Movie()->SetTitle(doc.GetDocTitle(), item.logicalPage, item.page + 1);
        e->Movie()->SetSize(target);
        e->Movie()->SetFileName(item.name);
        created = true;
    }
    players::IHostedMovie& movie = *e->Movie();
    if (!created && movie.HasWindow() && !movie.IsShown()) {
        movie.Show(true);
        if (!movie.IsOpen()) movie.SetFileName(item.name);
        movie.RedrawMovieScreen();
    }
    bool windowMade = false;
    if (!movie.IsCreated()) movie.SetCreated();
    if (!movie.HasWindow()) {
        if (!movie.CreateWindowIn(view, target)) return;
        movie.SetDisplay(view);
        movie.InitButton();
        movie.ShowButton(true);
        windowMade = true;
    }
    // The redraw captures local references, which is fine because Place calls it before returning
    // and does not keep it.
    Place(
        movie, view, target, windowMade,
        [&movie, &target] {
            movie.SetSize(target);
            movie.RedrawMovieScreen();
        },
        false);
    if (!created) return;
    movie.SetFileName(item.name);
    // Asked once more just before the file is opened, since the document may have begun to close
    // while the window was made.
    if (doc.IsClosing()) return;
    int opened = 0;
    try {
        opened = movie.OpenFile();
    } catch (...) {
        Log(Format("movie %s: the open failed", item.name.c_str()));
        return;
    }
    if (!opened) return;
    movie.Reset();
    if (item.savedPosition > 0) {
        // Playing and pausing first leaves the movie standing at the saved position and not
        // running on from it.
        movie.Play();
        movie.Pause();
        movie.SetPosition(item.savedPosition);
    }
}

// --- the text views --------------------------------------------------------------------------

bool CMediaHost::ShowTextItem(IViewerDocument& doc, tagMediaObject& item, const HostRect& rect, const TextFrame& f) {
    // The result tells the view whether the item counts as shown; the group view hides it on
    // false. True does not promise a visible player: it is also returned for a model still being
    // read or a window that could not be made.
    if (doc.IsClosing() || !doc.IsMediaReady(item)) return false;
    const bool discrete = f.kind == TextView::DiscreteReflow;
    MediaKind kind = MediaKind::Movie;
    std::string name = item.name;
    if (IsUrnName(item.name)) {
        AskResolution(item, f.repaint);
        // The discrete view hands an unanswered link to the movie player, which stays empty.
        if (!discrete) return false;
        // The kind stays Movie and the name empty, so a player can be made now and given its file
        // later.
        name.clear();
    } else if (!KindForPaint(item, discrete, f.repaint, kind)) {
        return false;
    }
    Entry* e = EntryOf(item);
    // The area is kept out of the view's own painting only where a player fills it. A popup player
    // leaves its place empty, and a model still being read has no window there yet.
    if (discrete && f.excludeClip && e && !e->player->IsPopupMode() && kind != MediaKind::Flash &&
        (kind != MediaKind::Model || e->player->HasWindow()))
        f.excludeClip(rect);
    if (f.kind == TextView::Group && f.excludeClip) f.excludeClip(rect);
    if (!e && kind != MediaKind::Flash && !UnderPlayerCap()) return false;

    switch (kind) {
        case MediaKind::Flash: ShowFlash(item); return false;
        case MediaKind::Model: ShowModel(doc, item, rect, true, f.view, f.repaint); return true;
        case MediaKind::QuickTime: {
            if (e && (e->player->IsPopupMode() || e->player->IsFullScreen())) return true;
            bool created = false;
            if (!e) {
                if (!m_services.makeQuickTime || !Ready(MediaKind::QuickTime, f.repaint)) return false;
                std::unique_ptr<players::IHostedPlayer> made(m_services.makeQuickTime());
                if (!made) return false;
                e = &Add(item, MediaKind::QuickTime, std::move(made), f.view);
                e->player->SetTitle(doc.GetDocTitle(), item.logicalPage, item.page + 1);
                created = true;
            }
            players::IHostedQuickTime& qt = *e->QuickTime();
            if (!qt.HasWindow()) {
                if (!qt.CreateWindowIn(f.view, rect)) return true;
                created = true;
            }
            Place(qt, f.view, rect, created, nullptr);
            if (created) qt.OpenMovie(item.name);  // no position restore in the text views
            return true;
        }
        case MediaKind::Movie: break;
    }

    // An empty item or rectangle is refused before a player is made for it.
    if (item.right - item.left <= 0 || rect.Width() <= 0) return false;
    if (e && e->player->IsPopupMode()) return true;
    bool created = false;
    if (!e) {
        if (!m_services.makeMovie || !Ready(MediaKind::Movie, f.repaint)) return false;
        std::unique_ptr<players::IHostedPlayer> made(m_services.makeMovie(rect));
        if (!made) return false;
        e = &Add(item, MediaKind::Movie, std::move(made), f.view);
        e->Movie()->SetTitle(doc.GetDocTitle(), item.logicalPage, item.page + 1);
        e->Movie()->SetSize(rect);
        if (!name.empty()) e->Movie()->SetFileName(name);
        created = true;
    }
    players::IHostedMovie& movie = *e->Movie();
    if (!created && movie.HasWindow()) {
        if (!movie.IsShown()) {
            movie.Show(true);
            // An unanswered link has no name yet, so the player's file name is not overwritten
            // with an empty one.
            if (!movie.IsOpen() && !name.empty()) movie.SetFileName(name);
            movie.RedrawMovieScreen();
        } else if (discrete) {
            // A shown player is nudged one pixel and back so that it paints again.
            const HostRect now = movie.WindowRect();
            movie.MoveTo(HostRect{now.left + 1, now.top, now.right + 1, now.bottom});
            movie.MoveTo(now);
            movie.RedrawMovieScreen();
            movie.Raise();
        }
    }
    bool windowMade = false;
    if (!movie.IsCreated()) movie.SetCreated();
    if (!movie.HasWindow()) {
        if (!movie.CreateWindowIn(f.view, rect)) return true;
        movie.SetDisplay(f.view);
        movie.InitButton();
        movie.ShowButton(true);
        windowMade = true;
    }
    Place(movie, f.view, rect, windowMade, [&movie, &rect] {
        movie.SetSize(rect);
        movie.RedrawMovieScreen();
    });
    if (f.kind == TextView::Reflow) {
        movie.RedrawMovieScreen();
        movie.Raise();
    }
    // A player made while its link had no answer opens once the answer came.
    const bool lateName = !created && !movie.IsOpen() && movie.IsFilenameEmpty() && !name.empty();
    if (lateName) movie.SetFileName(name);
    // Ends the usual repaint of a standing player. Only a new player, or one whose name came late,
    // goes on to open its file.
    if ((!created && !lateName) || name.empty() || doc.IsClosing()) return true;
    if (discrete) Log(Format("mmcontents : %s", name.c_str()));
    int opened = 0;
    try {
        opened = movie.OpenFile();
    } catch (...) {
        Log(Format("movie %s: the open failed", name.c_str()));
        return true;
    }
    // The discrete and reflow views reset the player whatever the open returned and do not go back
    // to a saved position. The group view goes on only after a successful open and restores it.
    if (discrete || f.kind == TextView::Reflow) {
        movie.Reset();
        return true;
    }
    if (!opened) return true;
    movie.Reset();
    if (item.savedPosition > 0) {
        movie.Play();
        movie.Pause();
        movie.SetPosition(item.savedPosition);
    }
    return true;
}

// Goes by the kind of the existing player and not by the item's name. The group view destroys
// models and QuickTime players and, when they are far off, movies; the other text views only hide
// them. Popup players are left alone.
void CMediaHost::HideTextItem(tagMediaObject& item, const TextFrame& f) {
    Entry* e = EntryOf(item);
    if (!e || e->player->IsPopupMode()) return;
    players::IHostedPlayer& p = *e->player;
    // A one-pixel place far outside a usual view, where a QuickTime player is moved before it is
    // hidden.
    const HostRect away{9999, 9999, 10000, 10000};
    switch (e->kind) {
        case MediaKind::Flash: return;
        case MediaKind::Model:
            if (!p.HasWindow()) return;
            if (f.kind == TextView::Group) {
                e->Model()->Deactivate();
                Destroy(item);
            } else {
                p.Show(false);
            }
            return;
        case MediaKind::QuickTime:
            // Returning for a player already hidden also ends a loop: invalidateView below causes
            // a paint, and that paint calls this method again.
            if (!p.HasWindow() || !p.IsShown()) return;
            if (f.kind == TextView::Group) {
                e->QuickTime()->Pause();
                p.Show(false);
                Destroy(item);
            } else {
                p.MoveTo(away);
                e->QuickTime()->Pause();
                p.Show(false);
            }
            if (f.invalidateView && f.kind != TextView::Reflow) f.invalidateView();
            return;
        case MediaKind::Movie: {
            if (!p.HasWindow()) return;
            players::IHostedMovie& movie = *e->Movie();
            if (f.kind != TextView::Group) {
                movie.Pause();
                p.Show(false);
                return;
            }
            // The distance is counted in the item's own page numbers, unlike the view pages used
            // by ShowMovie. The position saved here is the one ShowTextItem restores when a new
            // player is made.
            if (movie.IsOpen() && movie.IsRenderCompleted() && std::abs(item.page - f.currentPage) > kKeepPages) {
                item.savedPosition = movie.GetCurPosition();
                movie.Stop();
                // The entry, p and movie are gone after this; only the item and the frame may
                // still be used.
                Destroy(item);
                Log(Format("mpegPlayer destroy & draw end. page:%d", f.currentPage));
            } else {
                // A hidden movie must not go on playing sound.
                movie.Stop();
                p.Show(false);
            }
            return;
        }
    }
}
