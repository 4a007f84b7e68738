#pragma once
// Numeric ids of the messages and commands the movie player's window accepts, and the wx event
// that carries (message, wParam, lParam) to it.
#include <wx/event.h>
#include <wx/window.h>

#include <cstdint>

constexpr unsigned WM_PLAYER_GRAPH_EVENT = 0x8001;
constexpr unsigned WM_PLAYER_COMMAND = 0x8002;
constexpr unsigned WM_PLAYER_MUTE_COMMAND = 0x8008;
constexpr unsigned WM_PLAYER_SEEK_SLIDER = 1124;
constexpr unsigned WM_PLAYER_VOLUME_SLIDER = 1125;

constexpr unsigned ID_PLAYER_PLAY = 0x8003;
constexpr unsigned ID_PLAYER_PAUSE = 0x8004;
constexpr unsigned ID_PLAYER_STOP = 0x8005;
constexpr unsigned ID_PLAYER_FULLSCREEN = 0x8006;
constexpr unsigned ID_PLAYER_MUTE = 0x8009;
constexpr unsigned ID_PLAYER_UNMUTE = 0x800A;
constexpr unsigned ID_PLAYER_POPUP = 0x800B;
constexpr unsigned ID_PLAYER_DOCKING = 0x800C;

// Slider codes: the thumb moves (drag, arrow key or wheel), the drag ended, the thumb jumped to
// a click.
constexpr int PLAYER_SLIDER_MOVE = 1;
constexpr int PLAYER_SLIDER_END = 2;
constexpr int PLAYER_SLIDER_JUMP = 3;

class PlayerMessageEvent : public wxEvent {
public:
    PlayerMessageEvent(unsigned message, uintptr_t wParam, intptr_t lParam);
    wxEvent* Clone() const override { return new PlayerMessageEvent(*this); }
    unsigned message;
    uintptr_t wParam;
    intptr_t lParam;
};
wxDECLARE_EVENT(wxEVT_PLAYER_MESSAGE, PlayerMessageEvent);

// Queues the message to the window and returns, as the bar's controls do.
void PostPlayerMessage(wxWindow* target, unsigned message, uintptr_t wParam = 0, intptr_t lParam = 0);
