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

// Runs the UI's pending events for about ms milliseconds.
void Pump(int ms);
// Pumps until done() holds or timeoutMs passed; returns done().
bool PumpUntil(const std::function<bool()>& done, int timeoutMs);
// Runs the event loop as a program's main loop does (asleep until something comes) until
// done() holds or timeoutMs passed, looking every 50 ms; returns done().
bool RunLoopUntil(const std::function<bool()>& done, int timeoutMs);

// OpenFile, then waits for the media graph to answer: 1 when the player opened its media.
int OpenAndWait(CMpegPlayer& player, int timeoutMs = 30000);

}  // namespace movie_test
