/*
 * Runs two helper threads that work ahead of the column's paint, one drawing glyphs and one making
 * and clearing band surfaces. The painting thread leaves a place or a band request under m_lock
 * and wakes the helper concerned, which copies what it needs, does the slow work unlocked and
 * locks again to hand over the result. Each new place raises m_generation, which the glyph helper
 * compares between runs to give up outdated work. Bands circulate: given back, cleared, ready,
 * taken.
 */
#include "reader/reflow/column_ahead.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "reader/reflow/column_view_core.h"

namespace reflow {

CColumnAhead::CColumnAhead() {
    // Started in the body, when the locks, lists and flags that the loops use are already
    // constructed.
    m_glyphThread = std::thread(&CColumnAhead::GlyphLoop, this);
    m_bandThread = std::thread(&CColumnAhead::BandLoop, this);
}

CColumnAhead::~CColumnAhead() {
    {
        std::lock_guard lock(m_lock);
        // Set under the lock so that a helper about to wait cannot miss it. The raised generation
        // makes a glyph helper in the middle of a band give up at its next check.
        m_stop = true;
        ++m_generation;
    }
    m_wakeGlyphs.notify_all();
    m_wakeBands.notify_all();
    m_glyphThread.join();
    m_bandThread.join();
}

// A helper that is busy looks for more work before it waits again, so only a waiting one is
// woken (each wake is a system call on the painting thread).
void CColumnAhead::ShowAt(Place place) {
    bool wake = false;
    {
        std::lock_guard lock(m_lock);
        m_place = std::move(place);
        m_hasPlace = true;
        // Raised together with the place under one lock, so the helper reads a matching pair.
        ++m_generation;
        wake = !m_glyphsBusy;
    }
    if (wake) m_wakeGlyphs.notify_one();
}

void CColumnAhead::WantBands(int width, int height, double scale, uint32_t paper, size_t count) {
    bool wake = false;
    {
        std::lock_guard lock(m_lock);
        const BandSize size{width, height, scale, paper};
        if (!(size == m_bandSize)) {
            // Surfaces of the same size are cleared to the new paper.
            for (auto& band : m_bands)
                if (band->width() == width && band->height() == height && band->scale() == scale)
                    m_given.push_back(std::move(band));
            m_bands.clear();
            m_bandSize = size;
        }
        if (m_bandsWanted == count) return;
        m_bandsWanted = count;
        if (m_bands.size() > count) m_bands.resize(count);
        wake = !m_bandsBusy && BandWork();
    }
    if (wake) m_wakeBands.notify_one();
}

std::unique_ptr<gfx::Surface> CColumnAhead::TakeBand(int width, int height, double scale, uint32_t paper,
                                                     bool& cleared) {
    std::unique_ptr<gfx::Surface> band;
    bool wake = false;
    {
        std::lock_guard lock(m_lock);
        cleared = false;
        if (!(BandSize{width, height, scale, paper} == m_bandSize)) return band;
        // Read before the pop: it tells the caller whether the surface still has to be cleared.
        cleared = !m_bands.empty();
        auto& from = cleared ? m_bands : m_given;
        if (from.empty()) return band;
        band = std::move(from.back());
        from.pop_back();
        // The band helper makes another one ready.
        wake = !m_bandsBusy && BandWork();
    }
    if (wake) m_wakeBands.notify_one();
    return band;
}

void CColumnAhead::GiveBand(std::unique_ptr<gfx::Surface> band) {
    if (!band) return;
    bool wake = false;
    {
        std::lock_guard lock(m_lock);
        // Not wanted: let go of (off the lock).
        if (m_bands.size() + m_given.size() >= m_bandsWanted || band->width() != m_bandSize.width ||
            band->height() != m_bandSize.height || band->scale() != m_bandSize.scale)
            return;
        m_given.push_back(std::move(band));
        wake = !m_bandsBusy;
    }
    if (wake) m_wakeBands.notify_one();
}

bool CColumnAhead::WaitIdle(int timeoutMs) {
    std::unique_lock lock(m_lock);
    // Returns false if the time runs out first. A place that was posted but not yet picked up
    // counts as work.
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return !m_glyphsBusy && !m_bandsBusy && !m_hasPlace && !BandWork();
    });
}

size_t CColumnAhead::GlyphsDrawn() const { return m_glyphsDrawn.load(); }

size_t CColumnAhead::BandsMade() const {
    std::lock_guard lock(m_lock);
    return m_bandsMade;
}

void CColumnAhead::BandLoop() {
    std::unique_lock lock(m_lock);
    for (;;) {
        m_wakeBands.wait(lock, [&] { return m_stop || BandWork(); });
        if (m_stop) break;
        m_bandsBusy = true;
        // Copied because WantBands may change the size while the lock is released below.
        const BandSize size = m_bandSize;
        std::unique_ptr<gfx::Surface> band;
        if (!m_given.empty()) {
            band = std::move(m_given.back());
            m_given.pop_back();
        }
        lock.unlock();
        // A given surface can date from before a size change. Paper is not compared, since the
        // clear below applies the new one.
        if (band && (band->width() != size.width || band->height() != size.height || band->scale() != size.scale))
            band.reset();
        const bool made = !band;
        if (made) band = gfx::Surface::create(size.width, size.height, size.scale);
        // Clearing also touches every page of a new surface's memory.
        if (band) band->clear(size.paper);
        lock.lock();
        if (!band) {
            // Lowering the target to what exists makes BandWork false, so the loop waits instead
            // of retrying a failing allocation. A later WantBands with another count raises it
            // again.
            m_bandsWanted = m_bands.size();  // no memory for more: the paint makes its own
        } else if (size == m_bandSize && m_bands.size() < m_bandsWanted) {
            m_bands.push_back(std::move(band));
            if (made) ++m_bandsMade;
        } else {
            // The size, paper or count changed during the clear. The surface is freed unlocked so
            // that the paint is not held up.
            lock.unlock();
            band.reset();
            lock.lock();
        }
        m_bandsBusy = false;
        m_idle.notify_all();
    }
}

void CColumnAhead::GlyphLoop() {
    std::unique_lock lock(m_lock);
    for (;;) {
        m_wakeGlyphs.wait(lock, [&] { return m_stop || m_hasPlace; });
        if (m_stop) break;
        m_glyphsBusy = true;
        Place place = std::move(m_place);
        // Cleared before the work starts, so a place posted meanwhile sets it again and the next
        // wait returns at once, without a wake.
        m_hasPlace = false;
        const uint64_t generation = m_generation;
        lock.unlock();
        PrepareScreens(place, generation);
        place = Place{};  // the set is let go of off the lock
        lock.lock();
        m_glyphsBusy = false;
        m_idle.notify_all();
    }
}

void CColumnAhead::PrepareScreens(const Place& place, uint64_t generation) {
    if (!place.set || place.height <= 0 || place.settings.smoothText) return;
    // Bands prepared before are passed over while their glyphs can still be in the store.
    const uint64_t dropped = gfx::SharedGlyphs().dropped;
    // The marks hold for one layout pass, one settings version and one dropped count; a change in
    // any of them means that glyphs may have to be drawn again. Only the glyph thread uses these
    // fields, so they need no lock.
    if (place.set->pass != m_donePass || place.settingsVersion != m_doneSettings || dropped != m_doneDropped) {
        m_bandsDone.clear();
        m_donePass = place.set->pass;
        m_doneSettings = place.settingsVersion;
        m_doneDropped = dropped;
    }
    const int bands = std::max(0, place.set->penY) / kColumnTileHeight + 1;
    m_bandsDone.resize(static_cast<size_t>(bands));
    const int h = place.height, d = place.direction < 0 ? -1 : 1;
    // With top 1000, height 600 and direction +1, screen(1) covers 1600 to 2199 and screen(-1)
    // covers 400 to 999; direction -1 swaps them. Past the column's end first exceeds last and
    // nothing is done; above its top the range clamps to band 0.
    auto screen = [&](int k) {
        const int from = place.top + d * k * h;
        const int first = std::max(0, from) / kColumnTileHeight;
        const int last = std::min(bands - 1, std::max(0, from + h - 1) / kColumnTileHeight);
        // In the order the column moves through them.
        for (int i = 0; i <= last - first; ++i) {
            const int band = d > 0 ? first + i : last - i;
            if (m_bandsDone[static_cast<size_t>(band)]) continue;
            if (!PrepareBand(place, band, generation)) return false;
            m_bandsDone[static_cast<size_t>(band)] = true;
        }
        return true;
    };
    // The likelier screens come first, so an interrupted pass has done the more useful part. A
    // false result means a newer place came, so the rest is dropped.
    for (int k = 1; k <= kColumnScreensAhead; ++k)
        if (!screen(k)) return;
    for (int k = 1; k <= kColumnScreensBehind; ++k)
        if (!screen(-k)) return;
}

// Gathers neighbouring characters of one font and one line into a run, with an x for each UTF-16
// unit, and passes each run to gfx::PrepareGlyphs. The flush reads spec and runY by reference, so
// it has to come before either changes.
bool CColumnAhead::PrepareBand(const Place& place, int index, uint64_t generation) {
    const ColumnLayoutSet& set = *place.set;
    const ColumnSettings& settings = place.settings;
    const int from = index * kColumnTileHeight, to = from + kColumnTileHeight + kColumnTileSlack;
    std::u16string run;
    std::vector<double> xs;
    gfx::FontSpec spec;
    const tagTEXT_OBJDATA* specOf = nullptr;
    int runY = 0;
    size_t drawn = 0;
    auto flush = [&] {
        if (!run.empty()) drawn += gfx::PrepareGlyphs(run, spec, xs.data(), runY);
        run.clear();
        xs.clear();
    };
    // Lines reaching into the band from above count too, as the paint draws them.
    for (int i = FirstVisibleIndex(set, from - kColumnTileSlack); i < set.ItemCount(); ++i) {
        const ColumnItem& item = set.items[static_cast<size_t>(i)];
        // Stopping here relies on the items being ordered by y.
        if (item.y >= to) break;
        const tagTEXT_OBJDATA& o = *item.object;
        const char16_t c = o.code;
        if ((o.flags & 0x07) != 1 || (o.flags & 0x10) || c == 10 || c == u' ') continue;
        const bool low = c >= 0xDC00 && c <= 0xDFFF;
        // A low surrogate is kept only right after its high half on the same line. It also skips
        // the font and line checks below, so a pair is never split between runs.
        if (low && (run.empty() || run.back() < 0xD800 || run.back() > 0xDBFF || item.y != runY)) continue;
        // The font follows from face, size and style alone.
        if (!low && (!specOf || o.fontFace != specOf->fontFace || o.fontSize != specOf->fontSize ||
                     o.style != specOf->style)) {
            gfx::FontSpec next = ColumnFontSpec(settings, ColumnObjectSize(settings, o), &o, ColumnObjectFace(settings, o));
            specOf = &o;
            if (!(next == spec)) {
                flush();
                spec = std::move(next);
            }
        }
        if (!low && item.y != runY) {
            flush();
            runY = item.y;
        }
        run += c;
        xs.push_back(item.x);
        // A run at a time, and no further once a newer place came.
        if (run.size() >= 64 && !(c >= 0xD800 && c <= 0xDBFF)) {
            flush();
            m_glyphsDrawn += drawn;
            drawn = 0;
            if (m_generation.load() != generation) return false;
        }
    }
    flush();
    m_glyphsDrawn += drawn;
    // Even a fully drawn band reports false if a newer place came, so it stays unmarked.
    return m_generation.load() == generation;
}

}  // namespace reflow
