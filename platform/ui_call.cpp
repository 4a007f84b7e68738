/*
 * Carries work from other threads to the one UI thread. A registry for the whole process holds the
 * dispatcher and the thread that set it; UiPost hands tasks to that dispatcher, and UiCallSync
 * posts a task and waits on a future. UiQueue supplies a dispatcher that pushes into its shared
 * state, from which Drain runs the tasks. Locks are taken in one order, g_queueMutex before a
 * queue's own mutex or the registry's, and tasks run with none of them held.
 */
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

// Returns a shared copy, so the dispatcher can be called without the registry lock and stays alive
// if it is replaced meanwhile.
std::shared_ptr<UiDispatcher> CurrentDispatcher() {
    std::lock_guard lock(Reg().mutex);
    return Reg().dispatcher;
}

}  // namespace

// The calling thread becomes the UI thread, so a dispatcher must be set from the thread that will
// run the tasks.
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
    // On the UI thread a posted task could not run while this call waits for it, so it runs
    // directly.
    if (IsUiThread()) {
        task();
        return true;
    }
    // The queued task shares the promise, so it can still set it after a caller that timed out has
    // returned.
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

struct UiQueue::State {
    std::mutex mutex;
    std::condition_variable cond;
    std::deque<UiTask> tasks;
    bool installed = false;

    void Push(UiTask task) {
        {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
        }
        cond.notify_all();
    }
};

namespace {
// The queue whose dispatcher is registered, so a queue never unregisters another's.
std::mutex g_queueMutex;
UiQueue::State* g_installedQueue = nullptr;
}  // namespace

UiQueue::UiQueue() : m_state(std::make_shared<State>()) {}

UiQueue::~UiQueue() { Uninstall(); }

void UiQueue::Install() {
    std::lock_guard guard(g_queueMutex);
    {
        std::lock_guard lock(m_state->mutex);
        m_state->installed = true;
    }
    g_installedQueue = m_state.get();
    // The dispatcher owns the state, not the queue: a worker that took the dispatcher just
    // before the queue went pushes into memory that is still there.
    std::shared_ptr<State> state = m_state;
    SetUiDispatcher([state](UiTask task) { state->Push(std::move(task)); });
}

void UiQueue::Uninstall() {
    std::deque<UiTask> dropped;
    {
        std::lock_guard guard(g_queueMutex);
        {
            std::lock_guard lock(m_state->mutex);
            // A repeated call ends here, such as the destructor's after an explicit Uninstall.
            if (!m_state->installed) return;
            m_state->installed = false;
            dropped.swap(m_state->tasks);
        }
        // If another queue was installed since, its dispatcher stays registered.
        if (g_installedQueue == m_state.get()) {
            g_installedQueue = nullptr;
            SetUiDispatcher(nullptr);
        }
    }
    // Dropped outside the locks: what a call holds may post again as it goes.
    dropped.clear();
}

void UiQueue::Push(UiTask task) { m_state->Push(std::move(task)); }

// Takes one task at a time and runs it unlocked, so a task may itself post; what it adds is run
// and counted in the same call.
int UiQueue::Drain() {
    int ran = 0;
    for (;;) {
        UiTask task;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->tasks.empty()) return ran;
            task = std::move(m_state->tasks.front());
            m_state->tasks.pop_front();
        }
        task();
        ++ran;
    }
}

// Runs tasks until pred holds or the time is up. A negative timeout counts as zero here, not as
// for ever, and pred is still checked after one drain.
bool UiQueue::DrainUntil(const std::function<bool()>& pred, int timeoutMs) {
    const uint64_t until = NowMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        Drain();
        if (pred()) return true;
        uint64_t now = NowMs();
        if (now >= until) return pred();
        std::unique_lock lock(m_state->mutex);
        // The wait is cut into slices of at most 20 ms because pred may turn true without a post
        // to wake it: with 50 ms left it waits up to 20, with 5 left up to 5.
        m_state->cond.wait_for(lock, std::chrono::milliseconds(std::min<uint64_t>(until - now, 20)),
                               [this] { return !m_state->tasks.empty(); });
    }
}

size_t UiQueue::Pending() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->tasks.size();
}

}  // namespace platform
