#pragma once
// CColumnAhead: what the reflow column's paint would otherwise wait for, done beforehand on a
// helper thread of its own.
//   - Glyphs: once the column knows where it is shown, the helper walks the published layout
//     over the screens the reader is likely to see next (a few further in the way the column
//     last moved, one the other way) and draws their characters' glyphs into the store of
//     drawn glyphs shared by all threads (gfx::PrepareGlyphs), so the paint finds them drawn.
//   - Bands: the column's band surfaces are made and their memory touched here, so a paint
//     that composes a band it has no surface for yet takes a ready one.
// A new place replaces the one being worked on (the rest of its screens are passed over); the
// helper never touches the column, its layout or a window. Without wx.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gfx/surface.h"
#include "reader/reflow/column_layout.h"

namespace reflow {

// Screens prepared beyond the one shown in the way the column moves, and the other way.
constexpr int kColumnScreensAhead = 4;
constexpr int kColumnScreensBehind = 1;

class CColumnAhead {
public:
    // Where the column is shown: the published set, the settings its text is drawn with, the
    // drawing offset of the screen shown and its height, and the way it last moved (+1 down,
    // -1 up).
    struct Place {
        ColumnLayoutPtr set;
        ColumnSettings settings;
        int top = 0, height = 0, direction = 1;
    };

    CColumnAhead();
    // Stops the helper; a run being prepared is finished first.
    ~CColumnAhead();
    CColumnAhead(const CColumnAhead&) = delete;
    CColumnAhead& operator=(const CColumnAhead&) = delete;

    // The column is shown at `place` now.
    void ShowAt(Place place);
    // Band surfaces of this size are wanted: the helper makes up to `count` ready ones.
    void WantBands(int width, int height, double scale, size_t count);
    // A ready band surface of that size, or null.
    std::unique_ptr<gfx::Surface> TakeBand(int width, int height, double scale);

    // For tests and diagnostics: waits (bounded) until the helper has nothing left to do;
    // glyphs the helper drew, bands it made.
    bool WaitIdle(int timeoutMs);
    size_t GlyphsDrawn() const;
    size_t BandsMade() const;

private:
    struct BandSize {
        int width = 0, height = 0;
        double scale = 0;
        bool operator==(const BandSize&) const = default;
    };
    void Loop();
    void PrepareScreens(const Place& place, uint64_t generation);
    // Prepares the glyphs of column rows [from, to); false when a newer place came.
    bool PrepareRows(const Place& place, int from, int to, uint64_t generation);

    mutable std::mutex m_lock;
    std::condition_variable m_wake, m_idle;
    bool m_stop = false, m_busy = false;
    bool m_hasPlace = false;
    Place m_place;
    uint64_t m_generation = 0;
    BandSize m_bandSize;
    size_t m_bandsWanted = 0;
    std::vector<std::unique_ptr<gfx::Surface>> m_bands;
    size_t m_glyphsDrawn = 0, m_bandsMade = 0;
    std::thread m_thread;
};

}  // namespace reflow
