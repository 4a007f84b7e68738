/*
 * Keeps one dispatcher behind a mutex and passes posted work to it.
 */
#include "players/common/ui_post.h"

#include <mutex>

namespace players {
namespace {
std::mutex g_mutex;
UiDispatcher g_dispatcher;
}  // namespace

void SetUiDispatcher(UiDispatcher dispatcher) {
    std::lock_guard lock(g_mutex);
    g_dispatcher = std::move(dispatcher);
}

bool UiPost(std::function<void()> work) {
    UiDispatcher dispatcher;
    {
        std::lock_guard lock(g_mutex);
        // Copied so the call runs unlocked; a dispatcher that posts again would otherwise
        // deadlock.
        dispatcher = g_dispatcher;
    }
    if (!dispatcher) return false;
    dispatcher(std::move(work));
    return true;
}

}  // namespace players
