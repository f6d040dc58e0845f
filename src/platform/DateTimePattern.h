#pragma once
// A numeric date or time format in Qt's notation (d, dd, M, MM, yy, yyyy, H, HH, h, hh, m, mm, s, ss,
// AP, quoted text), read once and then applied with plain arithmetic: the journal formats tens of
// thousands of dates for one list, and QDate::toString reads its format anew each time.
#include <QDate>
#include <QList>
#include <QString>
#include <QTime>
#include <optional>

class DateTimePattern {
public:
    // Nothing for a format with fields it does not know (names of days or months, say): such a
    // format is left to Qt.
    static std::optional<DateTimePattern> compile(const QString& qtFormat);

    // The same text as QDate::toString and QTime::toString give for the format; empty for an invalid
    // value.
    QString format(const QDate& date) const;
    QString format(const QTime& time) const;
    // Appends the text to out (nothing for an invalid value): a date and a time in one string.
    void appendTo(QString& out, const QDate& date) const;
    void appendTo(QString& out, const QTime& time) const;

private:
    enum class Field { Text, Day, Month, Year, Hour, Hour12, Minute, Second, AmPm };
    struct Part {
        Field field;
        int width = 0; // the least digits; for Text unused
        QString text;
    };
    void appendTo(QString& out, const QDate* date, const QTime* time) const;

    QList<Part> m_parts;
    bool m_usesDate = false;
    bool m_usesTime = false;
};
