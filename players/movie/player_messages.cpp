/*
 * Wraps each numeric message in a heap-allocated wx event that the target handles later, from its
 * own event loop.
 */
#include "players/movie/player_messages.h"

wxDEFINE_EVENT(wxEVT_PLAYER_MESSAGE, PlayerMessageEvent);

PlayerMessageEvent::PlayerMessageEvent(unsigned message, uintptr_t wParam, intptr_t lParam)
    : wxEvent(0, wxEVT_PLAYER_MESSAGE), message(message), wParam(wParam), lParam(lParam) {}

void PostPlayerMessage(wxWindow* target, unsigned message, uintptr_t wParam, intptr_t lParam) {
    // wxQueueEvent takes ownership of the event, so it is not deleted here; without a target the
    // message is dropped.
    if (target) wxQueueEvent(target, new PlayerMessageEvent(message, wParam, lParam));
}
