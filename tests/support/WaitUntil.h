#pragma once
// Runs the event loop until a condition holds, for tests of work that arrives through queued calls
// (worker threads, sockets, other processes). The time limit is a safety net, not a measurement.
#include <functional>

// True once the predicate holds; false if it still does not after the given milliseconds.
bool waitUntil(const std::function<bool()>& predicate, int milliseconds = 5000);
