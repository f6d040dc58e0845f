#pragma once
// The one source of "now" for messages, periods and recording lengths. Tests freeze and move it.
#include <QDateTime>

class Clock {
public:
    // Local date and time: the system's, or the frozen value a test set.
    static QDateTime Now();
    static void set(const QDateTime& now);
    static void advance(qint64 milliseconds);
    static void useSystemTime();
    static bool isFrozen();
};
