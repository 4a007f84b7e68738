#pragma once
// CColumnAhead: what the reflow column's paint would otherwise wait for, done beforehand on
// two helper threads of its own (one for glyphs, one for band surfaces).
//   - Glyphs: once the column knows where it is shown, the helper walks the published layout
//     over the screens the reader is likely to see next (a few further in the way the column
//     last moved, one the other way) and draws their characters' glyphs into the store of
//     drawn glyphs shared by all threads (gfx::PrepareGlyphs), so the paint finds them drawn.
//   - Bands: the column's band surfaces are made and their memory touched here, so a paint
//     that composes a band it has no surface for yet takes a ready one.
// A new place replaces the one being worked on (the rest of its screens are passed over); the
// helpers never touch the column, its layout or a window. Without wx.
#include <atomic>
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
        int settingsVersion = 0;  // changes whenever `settings` do
        int top = 0, height = 0, direction = 1;
    };

    CColumnAhead();
    // Stops the helpers; a run being prepared and a band being cleared are finished first.
    ~CColumnAhead();
    CColumnAhead(const CColumnAhead&) = delete;
    CColumnAhead& operator=(const CColumnAhead&) = delete;

    // The column is shown at `place` now.
    void ShowAt(Place place);
    // Band surfaces of this size in the paper colour `paper` (ARGB) are wanted: the helper
    // keeps up to `count` of them ready, made anew or given back by the paint and cleared.
    void WantBands(int width, int height, double scale, uint32_t paper, size_t count);
    // A band surface of that size: one cleared to that paper (`cleared` set), else one given
    // back and not cleared yet; null when there is none.
    std::unique_ptr<gfx::Surface> TakeBand(int width, int height, double scale, uint32_t paper, bool& cleared);
    // A band surface the paint no longer needs: cleared by the helper to be taken again (or
    // let go of when no more are wanted).
    void GiveBand(std::unique_ptr<gfx::Surface> band);

    // For tests and diagnostics: waits (bounded) until the helpers have nothing left to do;
    // glyphs the helpers drew, band surfaces they made.
    bool WaitIdle(int timeoutMs);
    size_t GlyphsDrawn() const;
    size_t BandsMade() const;

private:
    struct BandSize {
        int width = 0, height = 0;
        double scale = 0;
        uint32_t paper = 0;
        bool operator==(const BandSize&) const = default;
    };
    bool BandWork() const { return m_bands.size() < m_bandsWanted; }
    void GlyphLoop();
    void BandLoop();
    void PrepareScreens(const Place& place, uint64_t generation);
    // Prepares the glyphs of the column's band `index` (as the paint composes it); false when a
    // newer place came first.
    bool PrepareBand(const Place& place, int index, uint64_t generation);

    mutable std::mutex m_lock;
    std::condition_variable m_wakeGlyphs, m_wakeBands, m_idle;
    bool m_stop = false, m_glyphsBusy = false, m_bandsBusy = false;
    bool m_hasPlace = false;
    Place m_place;
    std::atomic<uint64_t> m_generation{0};  // changed under m_lock
    BandSize m_bandSize;
    size_t m_bandsWanted = 0;
    std::vector<std::unique_ptr<gfx::Surface>> m_bands;  // ready
    std::vector<std::unique_ptr<gfx::Surface>> m_given;  // to be cleared
    std::atomic<size_t> m_glyphsDrawn{0};
    size_t m_bandsMade = 0;
    // The glyph helper's own: the bands whose glyphs it drew, for one set and settings, while the
    // shared store has dropped none.
    std::vector<bool> m_bandsDone;
    uint64_t m_donePass = 0, m_doneDropped = 0;
    int m_doneSettings = -1;
    std::thread m_glyphThread, m_bandThread;
};

}  // namespace reflow
