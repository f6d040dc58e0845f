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

    // Reads the system's time zone once for the rest of the run. Unset, TZ makes the C library look at
    // /etc/localtime again for every local time, which doubles the cost of loading a message list; a
    // change of the system's zone then applies from the next start. A TZ already set is kept.
    static void readTimeZoneOnce();
};
