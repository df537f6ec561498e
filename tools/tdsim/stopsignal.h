#pragma once
#include <atomic>

// Process-wide stop request: set by SIGINT/SIGTERM (or by a component that fails), polled by
// every loop of the simulator.
std::atomic<bool>& StopRequested();
void InstallStopSignalHandlers();
// Sleeps up to ms, returning early (false) when a stop was requested.
bool SleepUnlessStopped(int ms);
