/*
 * Reads the environment's locale once into a cached Regional: the strftime date and time formats
 * become Qt formats and compiled patterns, along with separators, field order, day names and the
 * decimal separator. C, POSIX or unset locales give German conventions. Formatting uses the
 * patterns, while parsing ignores the formats and maps runs of digits to fields by the order found
 * in the short date format. A mutex guards the cache shared by current and reload.
 */
#include "platform/Regional.h"

#include <QMutex>
#include <algorithm>
#include <langinfo.h>
#include <locale.h>
#include <memory>

namespace {

const QStringList germanDayNames = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};

// Translates a strftime format into Qt's. Years always get four digits; the regional settings of
// the system this mirrors never wrote two-digit years into message files.
QString qtFormatOf(const QByteArray& posix)
{
    QString out;
    // Example: "%d.%m.%Y" gives "dd.MM.yyyy", and "%I:%M %p" gives "hh:mm AP".
    for (qsizetype i = 0; i < posix.size(); ++i) {
        char c = posix[i];
        // Plain characters, and a '%' at the very end, are copied. Letters that Qt would read as
        // fields are quoted so that they stay literal.
        if (c != '%' || i + 1 >= posix.size()) {
            if (QStringLiteral("dMyHhmsAaPpt'").contains(QChar(c))) out += '\'' + QString(QChar(c)) + '\'';
            else out += QChar(c);
            continue;
        }
        char f = posix[++i];
        if ((f == 'E' || f == 'O') && i + 1 < posix.size()) f = posix[++i];
        switch (f) {
        case 'd': out += "dd"; break;
        case 'e': out += "d"; break;
        case 'm': out += "MM"; break;
        case 'y':
        case 'Y':
        case 'C': out += "yyyy"; break;
        case 'D': out += "MM/dd/yyyy"; break;
        case 'F': out += "yyyy-MM-dd"; break;
        case 'H': out += "HH"; break;
        case 'k': out += "H"; break;
        case 'I': out += "hh"; break;
        case 'l': out += "h"; break;
        case 'M': out += "mm"; break;
        case 'S': out += "ss"; break;
        case 'T': out += "HH:mm:ss"; break;
        case 'R': out += "HH:mm"; break;
        case 'r': out += "hh:mm:ss AP"; break;
        case 'p':
        case 'P': out += "AP"; break;
        case '%': out += "%"; break;
        case 'n': out += " "; break;
        case 't': out += " "; break;
        default: break; // names of months and days and the like have no place in a numeric format
        }
    }
    // Trimming removes blanks left by dropped fields at the ends: "%a %d.%m.%Y" gives "dd.MM.yyyy"
    // rather than one with a leading blank.
    return out.trimmed();
}

// The first character between fields: a quoted non-alphanumeric one, or else the first unquoted
// non-alphanumeric one other than a blank. "dd.MM.yyyy" gives '.'; a format of only fields and
// blanks gives the fallback.
QChar firstSeparatorIn(const QString& qtFormat, QChar fallback)
{
    bool inQuote = false;
    for (QChar c : qtFormat) {
        if (c == '\'') { inQuote = !inQuote; continue; }
        if (inQuote && !c.isLetterOrNumber()) return c;
        if (!c.isLetterOrNumber() && c != ' ') return c;
    }
    return fallback;
}

// The order in which d, M and y first appear outside quotes: "MM/dd/yyyy" gives "Mdy", and a
// format that lacks one of them gives "dMy".
QString fieldOrder(const QString& qtFormat)
{
    QString order;
    bool inQuote = false;
    for (QChar c : qtFormat) {
        if (c == '\'') { inQuote = !inQuote; continue; }
        if (inQuote) continue;
        if ((c == 'd' || c == 'M' || c == 'y') && !order.contains(c)) order += c;
    }
    return order.size() == 3 ? order : QStringLiteral("dMy");
}

// The runs of ASCII digits in a text: the first three of them, and how many there are (4 stands for
// more than three); none at all when a run is longer than four digits.
// (Thousands of message files are read for one list: no pattern matcher and no allocation here.)
struct Numbers {
    int value[3] = {};
    int count = 0;
};

Numbers numbersIn(QStringView text)
{
    Numbers numbers;
    int value = 0;
    int length = 0;
    // The loop runs one place past the end with a blank so that the last run of digits is closed.
    // Example: "7-8-9-10" gives the values 7, 8 and 9 and a count of 4.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const char16_t c = i < text.size() ? text[i].unicode() : u' ';
        if (c >= u'0' && c <= u'9') {
            // A fifth digit in one run rejects the whole text, so a value never exceeds 9999.
            if (++length > 4) return {};
            value = value * 10 + (c - u'0');
        } else if (length > 0) {
            if (numbers.count < 3) numbers.value[numbers.count] = value;
            numbers.count = std::min(numbers.count + 1, 4);
            value = length = 0;
        }
    }
    return numbers;
}

QMutex mutex;
std::unique_ptr<Regional> cached;

// The C and POSIX locales stand for "no regional settings made": the German ones apply.
bool unsetLocale(const char* category)
{
    QByteArray localeName = qgetenv("LC_ALL");
    if (localeName.isEmpty()) localeName = qgetenv(category);
    if (localeName.isEmpty()) localeName = qgetenv("LANG");
    return localeName.isEmpty() || localeName == "C" || localeName == "POSIX" || localeName.startsWith("C.");
}

QChar decimalSeparatorFromEnvironment()
{
    if (unsetLocale("LC_NUMERIC")) return QLatin1Char(',');
    locale_t loc = newlocale(LC_NUMERIC_MASK, "", nullptr);
    if (!loc) return QLatin1Char(',');
    const QString radix = QString::fromUtf8(nl_langinfo_l(RADIXCHAR, loc));
    freelocale(loc);
    return radix.size() == 1 ? radix.front() : QLatin1Char(',');
}

Regional fromEnvironment()
{
    const QChar decimal = decimalSeparatorFromEnvironment();
    locale_t loc = newlocale(LC_TIME_MASK, "", nullptr);
    // No LC_TIME locale could be made: the German formats are used, with the decimal separator
    // already found.
    if (!loc) return Regional::fromPosix("%d.%m.%Y", "%H:%M:%S", germanDayNames, decimal);
    // The strings are copied into QByteArray before freelocale, after which the pointers from
    // nl_langinfo_l may no longer be used.
    QByteArray dateFormat = nl_langinfo_l(D_FMT, loc);
    QByteArray timeFormat = nl_langinfo_l(T_FMT, loc);
    QByteArray codeset = nl_langinfo_l(CODESET, loc);
    QStringList days;
    for (nl_item item : {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7})
        days.append(codeset == "UTF-8" ? QString::fromUtf8(nl_langinfo_l(item, loc))
                                       : QString::fromLocal8Bit(nl_langinfo_l(item, loc)));
    freelocale(loc);
    if (unsetLocale("LC_TIME")) return Regional::fromPosix("%d.%m.%Y", "%H:%M:%S", germanDayNames, decimal);
    return Regional::fromPosix(dateFormat, timeFormat, days, decimal);
}

} // namespace

Regional Regional::fromPosix(const QByteArray& dateFormat, const QByteArray& timeFormat,
                             const QStringList& shortDayNames, QChar decimalSeparator)
{
    Regional r;
    r.m_decimalSeparator = decimalSeparator;
    r.m_shortDate = qtFormatOf(dateFormat);
    r.m_longTime = qtFormatOf(timeFormat);
    if (r.m_shortDate.isEmpty()) r.m_shortDate = QStringLiteral("dd.MM.yyyy");
    if (r.m_longTime.isEmpty()) r.m_longTime = QStringLiteral("HH:mm:ss");
    r.m_datePattern = DateTimePattern::compile(r.m_shortDate);
    r.m_timePattern = DateTimePattern::compile(r.m_longTime);
    r.m_dateSeparator = firstSeparatorIn(r.m_shortDate, '.');
    r.m_timeSeparator = firstSeparatorIn(r.m_longTime, ':');
    r.m_dateOrder = fieldOrder(r.m_shortDate);
    // Only %p, %P and %r produce "AP", because a literal A or P is always quoted.
    r.m_hasAmPm = r.m_longTime.contains("AP");
    // Any count other than seven falls back to the German names, so indexes 0 to 6 are always
    // valid.
    r.m_dayNames = shortDayNames.size() == 7 ? shortDayNames : germanDayNames;
    return r;
}

QString Regional::formatOneDecimal(double value) const
{
    QString text = QString::asprintf("%0.1f", value);
    text.replace(QLatin1Char('.'), m_decimalSeparator);
    return text;
}

const Regional& Regional::current()
{
    QMutexLocker lock(&mutex);
    // Built on first use; later calls return the same object without reading the environment
    // again.
    if (!cached) cached = std::make_unique<Regional>(fromEnvironment());
    return *cached;
}

void Regional::reload()
{
    QMutexLocker lock(&mutex);
    // Replaces the cached object, so a reference from an earlier current() no longer refers to a
    // live object.
    cached = std::make_unique<Regional>(fromEnvironment());
}

QString Regional::formatDate(const QDate& date) const
{
    return m_datePattern ? m_datePattern->format(date) : date.toString(m_shortDate);
}

QString Regional::formatTime(const QTime& time) const
{
    return m_timePattern ? m_timePattern->format(time) : time.toString(m_longTime);
}

QString Regional::formatDateTime(const QDateTime& dateTime) const
{
    if (!m_datePattern || !m_timePattern) return formatDate(dateTime.date()) + ' ' + formatTime(dateTime.time());
    // One string for both: a list formats this for every row.
    QString text;
    m_datePattern->appendTo(text, dateTime.date());
    text += QLatin1Char(' ');
    m_timePattern->appendTo(text, dateTime.time());
    return text;
}

std::optional<QDate> Regional::parseDate(const QString& text) const
{
    return parseDate(QStringView(text));
}

std::optional<QDate> Regional::parseDate(QStringView text) const
{
    const Numbers n = numbersIn(text);
    if (n.count != 3 || !text.contains(m_dateSeparator)) return std::nullopt;
    const qsizetype yearField = m_dateOrder.indexOf('y');
    // m_dateOrder always holds three letters, so each index is 0 to 2. Example with "dMy":
    // "3.4.21" gives day 3, month 4 and year 21.
    int day = n.value[m_dateOrder.indexOf('d')];
    int month = n.value[m_dateOrder.indexOf('M')];
    int year = n.value[yearField];
    const auto writtenYear = [&] {
        return text.trimmed().toString().section(m_dateSeparator, yearField, yearField).trimmed();
    };
    // The written field decides, not its value: "0021" stays year 21, while "21" is moved into the
    // window around the current year.
    if (year < 100 && writtenYear().size() <= 2) {
        // A two-digit year lies within 50 years of the current one.
        int now = QDate::currentDate().year();
        year += now - now % 100;
        // Example with the current year 2040: 21 becomes 2021, while 95 becomes 2095, which is
        // more than 50 years ahead, so it gives 1995.
        if (year > now + 50) year -= 100;
        else if (year <= now - 50) year += 100;
    }
    QDate date(year, month, day);
    if (!date.isValid()) return std::nullopt;
    return date;
}

std::optional<QTime> Regional::parseTime(const QString& text) const
{
    return parseTime(QStringView(text));
}

std::optional<QTime> Regional::parseTime(QStringView text) const
{
    QStringView t = text.trimmed();
    bool pm = false;
    bool am = false;
    if (t.endsWith(u"PM", Qt::CaseInsensitive)) pm = true;
    else if (t.endsWith(u"AM", Qt::CaseInsensitive)) am = true;
    if (pm || am) t.chop(2);
    const Numbers n = numbersIn(t);
    // Two or three numbers and a time separator are needed: "10:30" and "10:30:15" read, "1030"
    // does not.
    if (n.count < 2 || n.count > 3 || !t.contains(m_timeSeparator)) return std::nullopt;
    int hour = n.value[0];
    if (pm || am) {
        if (hour < 1 || hour > 12) return std::nullopt;
        // 12 AM gives hour 0 and 12 PM gives hour 12, since 12 % 12 is 0 and PM adds 12; 1 PM
        // gives 13.
        hour = hour % 12 + (pm ? 12 : 0);
    }
    QTime time(hour, n.value[1], n.count == 3 ? n.value[2] : 0);
    if (!time.isValid()) return std::nullopt;
    return time;
}

std::optional<QDateTime> Regional::parseDateTime(const QString& text) const
{
    return parseDateTime(QStringView(text));
}

std::optional<QDateTime> Regional::parseDateTime(QStringView text) const
{
    // The date may hold blanks of its own ("2026. 12. 05."): try each blank as the split, the last
    // first, until the date before it and the time after it both read.
    const QStringView t = text.trimmed();
    // split > 0 keeps the date part non-empty, and a text without blanks never enters the loop.
    // Example: "1. 2. 3 10:30" tries its last blank first, which splits off "10:30".
    for (qsizetype split = t.lastIndexOf(u' '); split > 0; split = t.lastIndexOf(u' ', split - 1)) {
        auto date = parseDate(t.first(split));
        auto time = parseTime(t.sliced(split + 1));
        if (date && time) return QDateTime(*date, *time);
    }
    return std::nullopt;
}
