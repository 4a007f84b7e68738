#include "reader/document/load_progress.h"

#include <algorithm>
#include <chrono>
#include <strings.h>

CLoadProgressModel::CLoadProgressModel(int barWidth, Clock clock)
    : m_barWidth(barWidth), m_clock(clock ? std::move(clock) : Clock([] {
          return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::steady_clock::now().time_since_epoch())
                                           .count());
      })) {}

void CLoadProgressModel::SetFileName(const std::string& path) {
    if (path.empty()) return;
    std::string name = path;
    if (path.size() >= 7 && strncasecmp(path.c_str(), "http://", 7) == 0)
        name = path.substr(path.find_last_of('/') + 1);
    if (name.size() > 255) {
        size_t cut = 255;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    m_name = name;
}

bool CLoadProgressModel::SetPercent(int percent) {
    if (percent < m_highest) return false;
    m_highest = percent;
    // A climb that had reached its target starts again from now, not from the last paint.
    if (!m_known || m_shown >= m_target) {
        m_lastStep = m_clock();
        m_painted = true;
    }
    if (percent == 100) {
        m_known = true;
        m_target = 100;
    } else {
        // The target eases from the creep's position toward 100. The factor is the
        // single-precision -0.01 widened, so 50 from a creep of 0 gives 49.
        const double factor = static_cast<double>(-0.01f);
        int t = static_cast<int>(static_cast<double>(100 - m_creepPercent) * percent * factor);
        m_target = m_creepPercent - t;
    }
    return true;
}

bool CLoadProgressModel::OnTimer(bool hasObject, bool stopped, int libraryPercent) {
    if (m_timerStopped) return false;
    ++m_ticks;
    if (hasObject) {
        if (stopped) {
            m_timerStopped = true;
            return false;
        }
        if (libraryPercent != 0) {
            m_known = true;
            return SetPercent(libraryPercent);
        }
    }
    if (m_ticks >= kCreepTicks) {
        // The creep ends at the bar's end, where it would otherwise run past the picture.
        m_creepWidth = std::min(m_creepWidth + kCreepStepPx, std::max(m_barWidth, 0));
        m_ticks = 0;
        return true;
    }
    return false;
}

CLoadProgressModel::Frame CLoadProgressModel::Paint() {
    Frame f;
    // The steps due since the last paint, one per kStepUs, at least one: the climb takes the
    // same time whether the window paints at the display's rate or seldom. Time short of a
    // whole step is carried over to the next paint.
    const uint64_t now = m_clock();
    int steps = 1;
    if (m_painted && now >= m_lastStep + kStepUs) {
        const uint64_t due = (now - m_lastStep) / kStepUs;
        steps = static_cast<int>(std::min<uint64_t>(due, 1000));
        m_lastStep += due * kStepUs;
    } else {
        m_lastStep = now;
    }
    m_painted = true;
    if (m_known) {
        if (m_shown < m_target) m_shown = std::min(m_target, m_shown + steps);
        f.shown = m_shown;
        f.barPixels = m_barWidth * std::clamp(m_shown, 0, 100) / 100;
        f.repaint = m_shown < m_target;
        if (f.shown >= 100 || f.shown < 0) f.close = true;
    } else {
        m_creepPercent = m_barWidth > 0 ? m_creepWidth * 100 / m_barWidth : 0;
        m_shown = m_creepPercent;
        f.shown = m_shown;
        f.barPixels = m_creepWidth;
    }
    return f;
}
