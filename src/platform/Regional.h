#pragma once
// The regional short-date and long-time formats and day names, as the user's LC_TIME locale gives
// them, and the decimal separator of LC_NUMERIC. Every writer and reader of dates in text files goes
// through here, so both agree.
#include "platform/DateTimePattern.h"

#include <QDateTime>
#include <QStringList>
#include <optional>

class Regional {
public:
    // Read once from the environment (LC_ALL, LC_TIME, LANG); reload() after changing it.
    static const Regional& current();
    static void reload();
    // For tests: the formats of one glibc D_FMT / T_FMT pair and day names, without the environment.
    static Regional fromPosix(const QByteArray& dateFormat, const QByteArray& timeFormat,
                              const QStringList& shortDayNames, QChar decimalSeparator = QLatin1Char(','));

    QString shortDateFormat() const { return m_shortDate; } // Qt format, four-digit year
    QString longTimeFormat() const { return m_longTime; }   // Qt format
    QChar dateSeparator() const { return m_dateSeparator; }
    QChar timeSeparator() const { return m_timeSeparator; }
    QChar decimalSeparator() const { return m_decimalSeparator; }
    // A number with one decimal in the regional way ("1,5" in German).
    QString formatOneDecimal(double value) const;
    // Abbreviated day names, Sunday first as the platform lists them.
    const QStringList& shortDayNames() const { return m_dayNames; }

    QString formatDate(const QDate& date) const;
    QString formatTime(const QTime& time) const;
    QString formatDateTime(const QDateTime& dateTime) const; // date, blank, time

    // Lenient as users type: one or two digits per field, a two-digit year in the century window
    // around the current year, seconds optional.
    std::optional<QDate> parseDate(const QString& text) const;
    std::optional<QTime> parseTime(const QString& text) const;
    std::optional<QDateTime> parseDateTime(const QString& text) const;
    std::optional<QDate> parseDate(QStringView text) const;
    std::optional<QTime> parseTime(QStringView text) const;
    std::optional<QDateTime> parseDateTime(QStringView text) const;

private:

    QString m_shortDate;
    QString m_longTime;
    std::optional<DateTimePattern> m_datePattern; // the two formats read once, where they are numeric
    std::optional<DateTimePattern> m_timePattern;
    QChar m_dateSeparator;
    QChar m_timeSeparator;
    QChar m_decimalSeparator = QLatin1Char(',');
    QStringList m_dayNames;
    QString m_dateOrder; // the order of 'd', 'M', 'y' in the short date
    bool m_hasAmPm = false;
};
