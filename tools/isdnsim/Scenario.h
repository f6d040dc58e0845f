#pragma once
// Calls the simulated network offers: one "call" line each, in a scenario file or on the control
// socket. Times are line milliseconds (see README.md for the keys).
#include "CallPlan.h"

#include <QList>
#include <QString>
#include <optional>

namespace isdnsim {

// The simulator is built on the shared controller: its names are the tool's own.
using namespace capictl;

struct ParseResult {
    QList<CallPlan> calls;
    QString error; // "line N: ..." on the first fault; empty on success
};

// One call line; the leading word "call" may be left out (control commands carry it already).
// Relative audio paths are resolved against baseDir.
std::optional<CallPlan> parseCallLine(const QString& line, const QString& baseDir, QString* error);
ParseResult parseScenario(const QString& text, const QString& baseDir);
ParseResult readScenarioFile(const QString& path);

// "1500", "1500ms", "1.5s" → milliseconds.
std::optional<qint64> parseDuration(const QString& text);

} // namespace isdnsim
