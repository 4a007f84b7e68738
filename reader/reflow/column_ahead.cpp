#include "reader/reflow/column_ahead.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "reader/reflow/column_view_core.h"

namespace reflow {

CColumnAhead::CColumnAhead() { m_thread = std::thread(&CColumnAhead::Loop, this); }

CColumnAhead::~CColumnAhead() {
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
        ++m_generation;
    }
    m_wake.notify_all();
    m_thread.join();
}

void CColumnAhead::ShowAt(Place place) {
    {
        std::lock_guard lock(m_lock);
        m_place = std::move(place);
        m_hasPlace = true;
        ++m_generation;
    }
    m_wake.notify_all();
}

void CColumnAhead::WantBands(int width, int height, double scale, size_t count) {
    {
        std::lock_guard lock(m_lock);
        const BandSize size{width, height, scale};
        if (!(size == m_bandSize)) {
            m_bands.clear();
            m_bandSize = size;
        }
        if (m_bandsWanted == count) return;
        m_bandsWanted = count;
        if (m_bands.size() > count) m_bands.resize(count);
    }
    m_wake.notify_all();
}

std::unique_ptr<gfx::Surface> CColumnAhead::TakeBand(int width, int height, double scale) {
    std::lock_guard lock(m_lock);
    if (!(BandSize{width, height, scale} == m_bandSize) || m_bands.empty()) return nullptr;
    std::unique_ptr<gfx::Surface> band = std::move(m_bands.back());
    m_bands.pop_back();
    if (m_bandsWanted > 0) --m_bandsWanted;
    return band;
}

bool CColumnAhead::WaitIdle(int timeoutMs) {
    std::unique_lock lock(m_lock);
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return !m_busy && !m_hasPlace && m_bands.size() >= m_bandsWanted;
    });
}

size_t CColumnAhead::GlyphsDrawn() const {
    std::lock_guard lock(m_lock);
    return m_glyphsDrawn;
}

size_t CColumnAhead::BandsMade() const {
    std::lock_guard lock(m_lock);
    return m_bandsMade;
}

void CColumnAhead::Loop() {
    std::unique_lock lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || m_hasPlace || m_bands.size() < m_bandsWanted; });
        if (m_stop) break;
        m_busy = true;
        // Bands first: they are few, quickly made, and a paint a screen away needs them all.
        if (m_bands.size() < m_bandsWanted) {
            const BandSize size = m_bandSize;
            lock.unlock();
            std::unique_ptr<gfx::Surface> band = gfx::Surface::create(size.width, size.height, size.scale);
            // Clearing touches every page of its memory.
            if (band) band->clear(0xFFFFFFFFu);
            lock.lock();
            if (!band) m_bandsWanted = m_bands.size();  // no memory for more: the paint makes its own
            else if (size == m_bandSize && m_bands.size() < m_bandsWanted) {
                m_bands.push_back(std::move(band));
                ++m_bandsMade;
            }
        } else if (m_hasPlace) {
            Place place = std::move(m_place);
            m_hasPlace = false;
            const uint64_t generation = m_generation;
            lock.unlock();
            PrepareScreens(place, generation);
            place = Place{};  // the set is let go of off the lock
            lock.lock();
        }
        m_busy = false;
        m_idle.notify_all();
    }
}

void CColumnAhead::PrepareScreens(const Place& place, uint64_t generation) {
    if (!place.set || place.height <= 0 || place.settings.smoothText) return;
    const int h = place.height, d = place.direction < 0 ? -1 : 1;
    for (int k = 1; k <= kColumnScreensAhead; ++k)
        if (!PrepareRows(place, place.top + d * k * h, place.top + d * k * h + h, generation)) return;
    for (int k = 1; k <= kColumnScreensBehind; ++k)
        if (!PrepareRows(place, place.top - d * k * h, place.top - d * k * h + h, generation)) return;
}

bool CColumnAhead::PrepareRows(const Place& place, int from, int to, uint64_t generation) {
    const ColumnLayoutSet& set = *place.set;
    const ColumnSettings& settings = place.settings;
    if (to <= 0 || from >= set.penY) return true;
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
    // Lines reaching into the rows from above count too, as the paint's bands draw them.
    for (int i = FirstVisibleIndex(set, from - kColumnTileSlack); i < set.ItemCount(); ++i) {
        const ColumnItem& item = set.items[static_cast<size_t>(i)];
        if (item.y >= to) break;
        const tagTEXT_OBJDATA& o = *item.object;
        const char16_t c = o.code;
        if ((o.flags & 0x07) != 1 || (o.flags & 0x10) || c == 10 || c == u' ') continue;
        const bool low = c >= 0xDC00 && c <= 0xDFFF;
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
            std::lock_guard lock(m_lock);
            m_glyphsDrawn += drawn;
            drawn = 0;
            if (m_generation != generation) return false;
        }
    }
    flush();
    std::lock_guard lock(m_lock);
    m_glyphsDrawn += drawn;
    return m_generation == generation;
}

}  // namespace reflow
