/*
 * Queues a spoken weekday, date and time as WAV paths from the time-announcement directory, with
 * pause recordings between them.
 */
#include "call/TimeStamp.h"

#include "config/ABConsts.h"

void AppendTimeStamp(QStringList& queue, const QDateTime& when)
{
    if (!when.isValid()) return;
    const QDate date = when.date();
    const QTime time = when.time();
    // QDate counts Monday 1 to Sunday 7. Here Sunday 7 becomes 1 and Monday 1 becomes 2.
    const int weekday = date.dayOfWeek() % 7 + 1; // Sunday 1 ... Saturday 7
    const QString dir = ABConsts::TimeInfoDir();
    const auto numbered = [&dir](const char* stem, int number) {
        // Numbers are padded to two digits: minute 5 gives min05.wav.
        return dir + QString::asprintf("%s%2.2d.wav", stem, number);
    };
    const QString pause = dir + QStringLiteral("pause.wav");
    queue << pause << numbered("wtag", weekday) << pause << numbered("tag", date.day())
          << numbered("mon", date.month()) << pause << numbered("std", time.hour())
          << numbered("min", time.minute()) << pause;
}
