#pragma once
// The spoken date and time that follows each message the remote inquiry plays.
#include <QDateTime>
#include <QStringList>

// Appends the nine recordings of the time-announcement directory that speak weekday, day, month, hour
// and minute of when, with pauses between them. An invalid date and time appends nothing.
void AppendTimeStamp(QStringList& queue, const QDateTime& when);
