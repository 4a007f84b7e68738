#pragma once
// Hands work to the UI thread: the program registers a dispatcher at start (a wx program:
// CallAfter; a test: its own queue or CallAfter), and UiPost queues a closure and returns.
// Posts made while no dispatcher is registered are dropped (false).
//
// STAND-IN: platform is getting the same call (platform::UiPost); once it lands, this header
// and ui_post.cpp go and the players call platform's directly.
#include <functional>

namespace players {

using UiDispatcher = std::function<void(std::function<void()>)>;

void SetUiDispatcher(UiDispatcher dispatcher);
bool UiPost(std::function<void()> work);

}  // namespace players
