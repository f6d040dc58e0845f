/*
 * compile turns a Qt format into a list of parts once. Each format then walks those parts with
 * integer arithmetic. Literal text merges into Text parts, and each field keeps its letter count
 * as its least width. compile also notes whether the pattern needs a date, a time or both; any
 * field it cannot reproduce makes it return nothing.
 */
#include "platform/DateTimePattern.h"

#include <algorithm>

namespace {

// Digits are collected least significant first and written in reverse, with zeros padded after the
// sign: 7 with width 2 gives "07", and -5 with width 3 gives "-005".
void appendNumber(QString& out, int value, int width)
{
    char digits[12];
    int count = 0;
    unsigned v = unsigned(value < 0 ? -value : value);
    do {
        digits[count++] = char('0' + v % 10);
        v /= 10;
    } while (v > 0);
    if (value < 0) out += QLatin1Char('-');
    for (int i = count; i < width; ++i) out += QLatin1Char('0');
    while (count > 0) out += QLatin1Char(digits[--count]);
}

} // namespace

std::optional<DateTimePattern> DateTimePattern::compile(const QString& qtFormat)
{
    DateTimePattern pattern;
    auto addText = [&pattern](const QString& text) {
        // Adjacent literals share one part: the ", " in "dd, MM" is read as the runs ',' and ' '
        // and stored once.
        if (!pattern.m_parts.isEmpty() && pattern.m_parts.last().field == Field::Text)
            pattern.m_parts.last().text += text;
        else
            pattern.m_parts.append({Field::Text, 0, text});
    };
    for (qsizetype i = 0; i < qtFormat.size();) {
        const QChar c = qtFormat[i];
        if (c == QLatin1Char('\'')) {
            // Quoted text; two quotes in a row stand for one.
            const qsizetype end = qtFormat.indexOf(QLatin1Char('\''), i + 1);
            if (end == i + 1) {
                addText(QStringLiteral("'"));
                i += 2;
                continue;
            }
            // An opening quote that is never closed rejects the whole format.
            if (end < 0) return std::nullopt;
            addText(qtFormat.mid(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        qsizetype run = 1;
        while (i + run < qtFormat.size() && qtFormat[i + run] == c) ++run;
        const char16_t u = c.unicode();
        if (u == u'A' || u == u'a') {
            // "AP" or "A" (and lower case): Qt's morning and afternoon marks.
            if (run != 1) return std::nullopt;
            // "AP" takes two characters and a single "A" takes one. Both add one AmPm part.
            const bool withP = i + 1 < qtFormat.size() && qtFormat[i + 1].toUpper() == QLatin1Char('P');
            if (u == u'a') return std::nullopt; // lower case marks: rare, left to Qt
            pattern.m_parts.append({Field::AmPm, 0, {}});
            pattern.m_usesTime = true;
            i += withP ? 2 : 1;
            continue;
        }
        Field field = Field::Text;
        switch (u) {
        case u'd': field = Field::Day; break;
        case u'M': field = Field::Month; break;
        case u'y': field = Field::Year; break;
        case u'H': field = Field::Hour; break;
        case u'h': field = Field::Hour12; break; // a 24-hour field unless the format has AP
        case u'm': field = Field::Minute; break;
        case u's': field = Field::Second; break;
        default:
            if (c.isLetter()) return std::nullopt; // another field of Qt's (time zone, milliseconds ...)
            // A run of non-letters is copied as it stands, such as the dots in "dd.MM.yyyy".
            addText(QString(run, c));
            i += run;
            continue;
        }
        const bool year = field == Field::Year;
        // Fields may have one or two letters, and years only two or four, so "yyy" or "mmm" gives
        // nothing.
        if ((!year && run > 2) || (year && run != 2 && run != 4)) return std::nullopt;
        pattern.m_parts.append({field, int(run), {}});
        (field == Field::Day || field == Field::Month || year ? pattern.m_usesDate : pattern.m_usesTime) = true;
        i += run;
    }
    const bool twelveHours =
        std::any_of(pattern.m_parts.begin(), pattern.m_parts.end(), [](const Part& p) { return p.field == Field::AmPm; });
    // Without AP, "hh:mm" at 15:05 gives "15:05"; with AP it gives "03:05 PM".
    if (!twelveHours)
        for (Part& part : pattern.m_parts)
            if (part.field == Field::Hour12) part.field = Field::Hour;
    return pattern;
}

QString DateTimePattern::format(const QDate& date) const
{
    QString out;
    appendTo(out, date);
    return out;
}

QString DateTimePattern::format(const QTime& time) const
{
    QString out;
    appendTo(out, time);
    return out;
}

void DateTimePattern::appendTo(QString& out, const QDate& date) const
{
    // A pattern with time fields gives nothing for a date alone, and the reverse, so the walker
    // never dereferences the null pointer. A pattern of only text works for both.
    if (!m_usesTime) appendTo(out, &date, nullptr);
}

void DateTimePattern::appendTo(QString& out, const QTime& time) const
{
    if (!m_usesDate) appendTo(out, nullptr, &time);
}

void DateTimePattern::appendTo(QString& out, const QDate* date, const QTime* time) const
{
    if ((date && !date->isValid()) || (time && !time->isValid())) return;
    out.reserve(out.size() + 24);
    for (const Part& part : m_parts) {
        switch (part.field) {
        case Field::Text: out += part.text; break;
        case Field::Day: appendNumber(out, date->day(), part.width); break;
        case Field::Month: appendNumber(out, date->month(), part.width); break;
        case Field::Year:
            if (part.width == 2)
                appendNumber(out, ((date->year() % 100) + 100) % 100, 2);
            else
                appendNumber(out, date->year(), 4);
            break;
        case Field::Hour: appendNumber(out, time->hour(), part.width); break;
        // Hours 0 and 12 show as 12, and 13 shows as 1.
        case Field::Hour12: appendNumber(out, time->hour() % 12 == 0 ? 12 : time->hour() % 12, part.width); break;
        case Field::Minute: appendNumber(out, time->minute(), part.width); break;
        case Field::Second: appendNumber(out, time->second(), part.width); break;
        case Field::AmPm: out += time->hour() < 12 ? QLatin1String("AM") : QLatin1String("PM"); break;
        }
    }
}
