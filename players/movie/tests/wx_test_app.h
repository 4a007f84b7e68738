#pragma once
// A wx application for programs that drive player windows without a main loop of their own
// (tests, benchmarks): started once, with the players' UI dispatcher going through CallAfter,
// and an event loop pumped while they wait.
#include <functional>

class CMpegPlayer;

namespace movie_test {

// False when there is no display.
bool StartWx();
void StopWx();

// Runs the UI's pending events for about ms milliseconds: a benchmark's pacing. A test waits
// for a state (PumpUntil) or a settled program (Settle) instead.
void Pump(int ms);
// Pumps until done() holds or timeoutMs passed; returns done().
bool PumpUntil(const std::function<bool()>& done, int timeoutMs);
// Pumps until the program has caught up with the display and has nothing left to do: the X
// server has answered a round trip (so the events of every request sent before it, xdotool's
// input included, have arrived), and then no toolkit event, wx event or idle work has come
// for quietMs. False when it was still busy after capMs. Stands for "whatever the last step
// set off has happened"; a state only a timer reaches later is waited for by PumpUntil.
bool Settle(int capMs = 10000, int quietMs = 40);
// Runs the event loop as a program's main loop does (asleep until something comes) until
// done() holds or timeoutMs passed, looking every 50 ms; returns done().
bool RunLoopUntil(const std::function<bool()>& done, int timeoutMs);

// OpenFile, then waits for the media graph to answer: 1 when the player opened its media.
int OpenAndWait(CMpegPlayer& player, int timeoutMs = 30000);

}  // namespace movie_test
