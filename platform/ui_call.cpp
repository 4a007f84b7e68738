#include "platform/ui_call.h"

#include <chrono>
#include <future>
#include <thread>

#include "platform/clock.h"
#include <algorithm>

namespace platform {

namespace {

struct Registry {
    std::mutex mutex;
    std::shared_ptr<UiDispatcher> dispatcher;
    std::thread::id uiThread;
};

Registry& Reg() {
    static Registry* registry = new Registry;  // never destroyed: threads may post at exit
    return *registry;
}

std::shared_ptr<UiDispatcher> CurrentDispatcher() {
    std::lock_guard lock(Reg().mutex);
    return Reg().dispatcher;
}

}  // namespace

void SetUiDispatcher(UiDispatcher dispatcher) {
    std::lock_guard lock(Reg().mutex);
    if (dispatcher) {
        Reg().dispatcher = std::make_shared<UiDispatcher>(std::move(dispatcher));
        Reg().uiThread = std::this_thread::get_id();
    } else {
        Reg().dispatcher.reset();
        Reg().uiThread = {};
    }
}

bool HasUiDispatcher() { return CurrentDispatcher() != nullptr; }

bool IsUiThread() {
    std::lock_guard lock(Reg().mutex);
    return Reg().dispatcher && Reg().uiThread == std::this_thread::get_id();
}

bool UiPost(UiTask task) {
    std::shared_ptr<UiDispatcher> dispatcher = CurrentDispatcher();
    if (!dispatcher) return false;
    (*dispatcher)(std::move(task));
    return true;
}

bool UiCallSync(const UiTask& task, int timeoutMs) {
    if (IsUiThread()) {
        task();
        return true;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> future = done->get_future();
    if (!UiPost([task, done] {
            task();
            done->set_value();
        }))
        return false;
    if (timeoutMs < 0) {
        future.wait();
        return true;
    }
    return future.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
}

void UiQueue::Install() {
    {
        std::lock_guard lock(m_mutex);
        m_installed = true;
    }
    SetUiDispatcher([this](UiTask task) { Push(std::move(task)); });
}

void UiQueue::Uninstall() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_installed) return;
        m_installed = false;
        m_tasks.clear();
    }
    SetUiDispatcher(nullptr);
}

void UiQueue::Push(UiTask task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_cond.notify_all();
}

int UiQueue::Drain() {
    int ran = 0;
    for (;;) {
        UiTask task;
        {
            std::lock_guard lock(m_mutex);
            if (m_tasks.empty()) return ran;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
        ++ran;
    }
}

bool UiQueue::DrainUntil(const std::function<bool()>& pred, int timeoutMs) {
    const uint64_t until = NowMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        Drain();
        if (pred()) return true;
        uint64_t now = NowMs();
        if (now >= until) return pred();
        std::unique_lock lock(m_mutex);
        m_cond.wait_for(lock, std::chrono::milliseconds(std::min<uint64_t>(until - now, 20)),
                        [this] { return !m_tasks.empty(); });
    }
}

size_t UiQueue::Pending() const {
    std::lock_guard lock(m_mutex);
    return m_tasks.size();
}

}  // namespace platform
