/*
 * Checks that `Clock::readTimeZoneOnce` sets `TZ` to ":/etc/localtime" only when the variable is
 * unset, without changing how local times convert. A zone already set, even an empty one, is kept.
 * The fixture restores `TZ` and calls `tzset` afterwards, so later tests see the environment as it
 * was.
 */
#include "platform/Clock.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

// Puts TZ back as it was, set or unset.
class TimeZoneEnvironment : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (m_previous.isNull()) qunsetenv("TZ");
        else qputenv("TZ", m_previous);
        tzset();
    }

private:
    // Read when the fixture is built, before the test body changes `TZ`.
    QByteArray m_previous = qEnvironmentVariableIsSet("TZ") ? qgetenv("TZ") : QByteArray();
};

TEST_F(TimeZoneEnvironment, ReadingTheZoneOnceKeepsLocalTimeAndAZoneAlreadySet)
{
    qunsetenv("TZ");
    tzset();
    // Taken while `TZ` is unset, so the comparison after the call shows that the same local time
    // still maps to the same instant.
    const qint64 instant = QDateTime(QDate(2026, 7, 1), QTime(12, 0)).toMSecsSinceEpoch();
    Clock::readTimeZoneOnce();
    EXPECT_EQ(qgetenv("TZ"), ":/etc/localtime");
    EXPECT_EQ(QDateTime(QDate(2026, 7, 1), QTime(12, 0)).toMSecsSinceEpoch(), instant);

    qputenv("TZ", "Europe/Berlin");
    tzset();
    Clock::readTimeZoneOnce();
    EXPECT_EQ(qgetenv("TZ"), "Europe/Berlin");
    // In July, Europe/Berlin is two hours ahead of UTC, which proves the kept zone is the one the
    // conversion uses.
    EXPECT_EQ(QDateTime(QDate(2026, 7, 1), QTime(12, 0)).offsetFromUtc(), 2 * 3600);

    qputenv("TZ", "");
    Clock::readTimeZoneOnce(); // set, though empty: the C library reads it as UTC
    EXPECT_TRUE(qEnvironmentVariableIsSet("TZ"));
    EXPECT_TRUE(qgetenv("TZ").isEmpty());
}

} // namespace
