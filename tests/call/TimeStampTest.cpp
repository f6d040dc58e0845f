/*
 * Checks that AppendTimeStamp appends the spoken date and time as nine .wav names from
 * ABConsts::TimeInfoDir() behind whatever the queue already holds, and that it appends nothing for
 * an invalid QDateTime.
 */
#include "call/TimeStamp.h"

#include "config/ABConsts.h"

#include <gtest/gtest.h>

TEST(AppendTimeStamp, QueuesNineRecordingsAfterWhatIsThere)
{
    struct Case {
        QDateTime when;
        QStringList names;
    } cases[] = {
        {QDateTime(QDate(2024, 3, 5), QTime(14, 7, 59)), // a Tuesday
         {"pause", "wtag03", "pause", "tag05", "mon03", "pause", "std14", "min07", "pause"}},
        {QDateTime(QDate(2023, 12, 31), QTime(0, 0)), // a Sunday, midnight
         {"pause", "wtag01", "pause", "tag31", "mon12", "pause", "std00", "min00", "pause"}},
        {QDateTime(QDate(2024, 2, 10), QTime(23, 59, 59)), // a Saturday
         {"pause", "wtag07", "pause", "tag10", "mon02", "pause", "std23", "min59", "pause"}},
    };
    for (const Case& c : cases) {
        QStringList queue = {"Nachricht.wav"};
        AppendTimeStamp(queue, c.when);
        QStringList expected = {"Nachricht.wav"};
        // The weekday counts from Sunday as 01, so Tuesday gives wtag03 and Saturday wtag07;
        // seconds are dropped, so 14:07:59 gives std14 min07.
        for (const QString& name : c.names) expected << ABConsts::TimeInfoDir() + name + ".wav";
        EXPECT_EQ(queue, expected) << c.when.toString().toStdString();
    }
}

TEST(AppendTimeStamp, AnInvalidMomentQueuesNothing)
{
    QStringList queue = {"Piepton.wav"};
    AppendTimeStamp(queue, QDateTime());
    EXPECT_EQ(queue, QStringList{"Piepton.wav"});
}
