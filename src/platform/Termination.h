#pragma once
// The end requests a program gets from outside (SIGTERM, SIGINT, SIGHUP), delivered to the main
// thread through the event loop so that the program ends as its own "Beenden" does.
#include <QObject>
#include <functional>

namespace Termination {

// Calls handler in context's thread once per request. Call once per process; false if the signals
// could not be caught.
bool watch(QObject* context, std::function<void()> handler);

} // namespace Termination
