#pragma once
// The loading window's state: the percentage shown, the target it climbs to, and the creep
// of the bar while no progress is known. The wx window feeds it ticks and paints from it.
#include <cstdint>
#include <functional>
#include <string>

class CLoadProgressModel {
public:
    // Layout of the window's pictures.
    static constexpr int kNameX = 118, kNameY = 45, kNameWidth = 280, kNameHeight = 35;
    static constexpr int kPercentX = 385, kPercentY = 76;
    static constexpr int kBarX = 123, kBarY = 84;
    static constexpr int kTimerId = 9000;
    static constexpr int kTimerMs = 100;
    static constexpr int kCreepStepPx = 5;
    static constexpr int kCreepTicks = 10;
    // The shown value climbs toward the target one step per this many microseconds (at least
    // one step a paint), however often the window paints: a whole climb takes a fortieth of
    // a second, two frames of the display, and the book behind it is not kept waiting.
    static constexpr int kStepUs = 250;

    // Microseconds of a monotonic clock; tests give their own.
    using Clock = std::function<uint64_t()>;
    explicit CLoadProgressModel(int barWidth = 0, Clock clock = {});
    void SetBarWidth(int width) { m_barWidth = width; }
    int BarWidth() const { return m_barWidth; }

    // The shown name: a web address keeps its last segment; at most 255 characters. An empty
    // path changes nothing.
    void SetFileName(const std::string& path);
    const std::string& FileName() const { return m_name; }

    // A percentage from the loader or the library; lower than one already received is
    // ignored. True when the window should repaint.
    bool SetPercent(int percent);

    // One tick of the 100 ms timer. `stopped` and `libraryPercent` are the open object's
    // state (hasObject false without one). True when the window should repaint.
    bool OnTimer(bool hasObject, bool stopped, int libraryPercent);
    bool TimerStopped() const { return m_timerStopped; }

    // What a paint draws, and what it asks for afterwards.
    struct Frame {
        int shown = 0;        // percentage written
        int barPixels = 0;    // width of the bar drawn
        bool repaint = false;  // paint again (the shown value is still below the target)
        bool close = false;    // the shown value reached 100: the window closes
    };
    Frame Paint();

    bool Known() const { return m_known; }
    int Shown() const { return m_shown; }
    int Target() const { return m_target; }
    int CreepWidth() const { return m_creepWidth; }

private:
    std::string m_name;
    int m_barWidth;
    int m_target = 0;
    int m_shown = 0;
    int m_highest = 0;
    int m_creepWidth = 0;
    int m_creepPercent = 0;
    bool m_known = false;
    int m_ticks = 0;
    bool m_timerStopped = false;
    Clock m_clock;
    uint64_t m_lastStep = 0;  // the clock when the climb last moved (or painted)
    bool m_painted = false;
};
