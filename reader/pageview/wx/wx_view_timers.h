#pragma once
// A view's timers on wx: one wx timer per id, each firing a callback on the UI thread.

#include <wx/timer.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "platform/clock.h"
#include "reader/pageview/view_ports.h"

class WxViewTimers : public ITimers {
public:
    // Repeat: a timer fires until it is killed or started anew. Once: it fires once a start.
    enum class Mode { Repeat, Once };
    WxViewTimers(std::function<void(int id)> fire, Mode mode) : m_fire(std::move(fire)), m_mode(mode) {}
    ~WxViewTimers() override {
        for (auto& [id, timer] : m_timers) timer->Stop();
    }
    void Start(int id, int ms) override {
        auto& timer = m_timers[id];
        if (!timer) {
            timer = std::make_unique<wxTimer>();
            timer->Bind(wxEVT_TIMER, [this, id](wxTimerEvent&) { m_fire(id); });
        }
        if (m_mode == Mode::Once) timer->StartOnce(std::max(1, ms));
        else timer->Start(std::max(1, ms));
    }
    void Kill(int id) override {
        auto it = m_timers.find(id);
        if (it != m_timers.end()) it->second->Stop();
    }
    uint64_t Now() const override { return platform::NowMs(); }
    bool IsRunning(int id) const {
        auto it = m_timers.find(id);
        return it != m_timers.end() && it->second->IsRunning();
    }

private:
    std::function<void(int)> m_fire;
    Mode m_mode;
    std::map<int, std::unique_ptr<wxTimer>> m_timers;
};
