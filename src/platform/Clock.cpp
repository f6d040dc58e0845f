/*
 * Keeps a frozen time behind a mutex. While that time is valid, Now returns it instead of the
 * system time. set, advance and useSystemTime change it, and an invalid QDateTime means the system
 * clock.
 */
#include "platform/Clock.h"

#include <QMutex>
#include <ctime>

namespace {
QMutex mutex;
QDateTime frozen;
}

QDateTime Clock::Now()
{
    QMutexLocker lock(&mutex);
    return frozen.isValid() ? frozen : QDateTime::currentDateTime();
}

void Clock::set(const QDateTime& now)
{
    QMutexLocker lock(&mutex);
    frozen = now;
}

void Clock::advance(qint64 milliseconds)
{
    QMutexLocker lock(&mutex);
    // Advancing while unfrozen first freezes at the current time.
    if (!frozen.isValid()) frozen = QDateTime::currentDateTime();
    frozen = frozen.addMSecs(milliseconds);
}

void Clock::useSystemTime()
{
    QMutexLocker lock(&mutex);
    frozen = QDateTime();
}

bool Clock::isFrozen()
{
    QMutexLocker lock(&mutex);
    return frozen.isValid();
}

void Clock::readTimeZoneOnce()
{
    if (qEnvironmentVariableIsSet("TZ")) return;
    qputenv("TZ", ":/etc/localtime");
    tzset();
}
