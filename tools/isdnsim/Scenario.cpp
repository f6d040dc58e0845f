/*
 * Parses the text form of calls into CallPlan values: a scenario file holds one "call key=value
 * ..." line per call, and the control socket sends the same words. parseCallLine checks each key
 * against its own range or list of names and stops at the first bad word, with a message.
 * parseScenario applies it line by line, skipping blank and # lines, and returns either every call
 * or none, along with the failing line number. Times go through parseDuration and come out in
 * milliseconds.
 */
#include "Scenario.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace isdnsim {

namespace {

// Any duration above this, 604800000 ms, is refused.
constexpr qint64 MaxLineMs = 7LL * 24 * 3600 * 1000; // a week of line time is more than any test needs

const QRegularExpression& numberPattern()
{
    // Only digits, * and #, from 0 to 32 characters; an empty number is accepted.
    static const QRegularExpression pattern(QStringLiteral("^[0-9*#]{0,32}$"));
    return pattern;
}

std::optional<int> parseInt(const QString& text, int low, int high)
{
    bool ok = false;
    // A 0x or 0X prefix means hex, anything else decimal, e.g. "0x1C" and "28" both give 28;
    // unparsable text or a value outside low..high gives nullopt.
    const int value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toInt(&ok, 16)
                                                                                : text.toInt(&ok, 10);
    if (!ok || value < low || value > high) return std::nullopt;
    return value;
}

std::optional<int> pick(const QString& value, std::initializer_list<std::pair<const char*, int>> names)
{
    // Names compare without regard to case, e.g. "National" picks 2 from the ton list.
    for (const auto& [name, code] : names)
        if (value.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return code;
    return std::nullopt;
}

// Disconnect reasons are 0 or Q.931 causes (0x3480 + cause) and the CAPI B3 causes 0x33xx.
std::optional<quint16> parseReason(const QString& text)
{
    const auto value = parseInt(text, 0, 0xFFFF);
    // Accepts 0 or any value from 0x3300 to 0x34FF inclusive; e.g. 0x3200 is refused.
    if (!value || (*value != 0 && (*value < 0x3300 || *value > 0x34FF))) return std::nullopt;
    return static_cast<quint16>(*value);
}

std::optional<QList<KeyPress>> parseKeys(const QString& text)
{
    static const QRegularExpression keyPattern(QStringLiteral("^([0-9*#A-Da-d])@(.+)$"));
    QList<KeyPress> keys;
    // Empty items from doubled commas are skipped; one bad item rejects the whole list.
    for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const auto match = keyPattern.match(item);
        if (!match.hasMatch()) return std::nullopt;
        const auto at = parseDuration(match.captured(2));
        if (!at) return std::nullopt;
        // Lower-case a to d are stored as A to D.
        keys.append({match.captured(1).at(0).toUpper(), *at});
    }
    return keys;
}

} // namespace

std::optional<qint64> parseDuration(const QString& text)
{
    // At most 12 whole digits and 3 fraction digits; without a unit the number is milliseconds.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,12})(?:\\.(\\d{1,3}))?(ms|s)?$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const bool seconds = match.captured(3) == QLatin1String("s");
    // A fraction is only allowed with s, so "1.5ms" and "1.5" are refused.
    if (!match.captured(2).isEmpty() && !seconds) return std::nullopt;
    qint64 value = match.captured(1).toLongLong();
    if (seconds) {
        // Pads the fraction to three digits: "1.5s" gives "500" and 1500 ms, "2.05s" gives "050"
        // and 2050 ms.
        const QString fraction = (match.captured(2) + QStringLiteral("00")).left(3);
        value = value * 1000 + fraction.toLongLong();
    }
    if (value > MaxLineMs) return std::nullopt;
    return value;
}

std::optional<CallPlan> parseCallLine(const QString& line, const QString& baseDir, QString* error)
{
    QStringList words = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    // A leading "call" is optional, so control commands and scenario lines both parse.
    if (!words.isEmpty() && words.first() == QLatin1String("call")) words.removeFirst();
    CallPlan plan;
    // Stores the message and returns nullopt, so every failure below is a single return.
    auto fail = [error](const QString& text) {
        if (error) *error = text;
        return std::nullopt;
    };
    for (const QString& word : words) {
        const int eq = word.indexOf(QLatin1Char('='));
        // eq <= 0 refuses both a word with no '=' and one starting with it, such as "=5".
        if (eq <= 0) return fail(QStringLiteral("expected key=value: \"%1\"").arg(word));
        const QString key = word.left(eq);
        const QString value = word.mid(eq + 1);
        auto bad = [&]() { return fail(QStringLiteral("bad value for %1: \"%2\"").arg(key, value)); };
        if (key == QLatin1String("at") || key == QLatin1String("hangup") || key == QLatin1String("ring") ||
            key == QLatin1String("clearing")) {
            // hangup=never clears any hangup time the plan held, including one from an earlier
            // word; for every key a later word overrides an earlier one.
            if (key == QLatin1String("hangup") && value == QLatin1String("never")) {
                plan.hangupMs.reset();
                continue;
            }
            const auto ms = parseDuration(value);
            if (!ms) return bad();
            if (key == QLatin1String("at")) plan.atMs = *ms;
            else if (key == QLatin1String("hangup")) plan.hangupMs = *ms;
            else if (key == QLatin1String("clearing")) plan.clearingMs = *ms;
            else plan.ringMs = *ms;
        } else if (key == QLatin1String("called") || key == QLatin1String("calling")) {
            if (!numberPattern().match(value).hasMatch()) return bad();
            (key == QLatin1String("called") ? plan.called : plan.calling) = value;
        } else if (key == QLatin1String("ton")) {
            const auto ton = pick(value, {{"unknown", 0}, {"international", 1}, {"national", 2}, {"network", 3},
                                          {"subscriber", 4}, {"abbreviated", 6}});
            if (!ton) return bad();
            plan.typeOfNumber = *ton;
        } else if (key == QLatin1String("pres")) {
            const auto pres = pick(value, {{"allowed", 0}, {"restricted", 1}, {"unavailable", 2}});
            if (!pres) return bad();
            plan.presentation = *pres;
        } else if (key == QLatin1String("screen")) {
            const auto screen = pick(value, {{"user", 0}, {"passed", 1}, {"failed", 2}, {"network", 3}});
            if (!screen) return bad();
            plan.screening = *screen;
        } else if (key == QLatin1String("cip")) {
            const auto cip = parseInt(value, 1, 28);
            if (!cip) return bad();
            plan.cip = *cip;
        } else if (key == QLatin1String("law")) {
            const auto law = lawFromName(value);
            if (!law) return bad();
            plan.law = *law;
        } else if (key == QLatin1String("audio")) {
            if (value.isEmpty()) return bad();
            // A relative path resolves against baseDir and an absolute one stays as given; whether
            // the file can be read is only checked when the call is placed.
            plan.audio = QDir(baseDir).absoluteFilePath(value);
        } else if (key == QLatin1String("block")) {
            const auto size = parseInt(value, 1, 2048);
            if (!size) return bad();
            plan.blockSize = *size;
        } else if (key == QLatin1String("keys")) {
            const auto keys = parseKeys(value);
            if (!keys) return bad();
            plan.keys = *keys;
        } else if (key == QLatin1String("keymode")) {
            const auto mode = pick(value, {{"auto", int(KeyMode::Auto)},
                                           {"facility", int(KeyMode::Facility)},
                                           {"inband", int(KeyMode::InBand)}});
            if (!mode) return bad();
            plan.keyMode = static_cast<KeyMode>(*mode);
        } else if (key == QLatin1String("tone")) {
            const auto ms = parseInt(value, 40, 10000);
            if (!ms) return bad();
            plan.toneMs = *ms;
        } else if (key == QLatin1String("level")) {
            const auto level = parseInt(value, -60, 3);
            if (!level) return bad();
            plan.levelDbm0 = *level;
        } else if (key == QLatin1String("twist")) {
            const auto twist = parseInt(value, -12, 12);
            if (!twist) return bad();
            plan.twistDb = *twist;
        } else if (key == QLatin1String("reason") || key == QLatin1String("ringreason")) {
            const auto reason = parseReason(value);
            if (!reason) return bad();
            (key == QLatin1String("reason") ? plan.hangupReason : plan.ringReason) = *reason;
        } else {
            return fail(QStringLiteral("unknown key \"%1\"").arg(key));
        }
    }
    return plan;
}

ParseResult parseScenario(const QString& text, const QString& baseDir)
{
    ParseResult result;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        QString error;
        // The first word must be exactly "call": "callx 1" fails, while "call" alone gives a plan
        // with only default values.
        if (!line.startsWith(QLatin1String("call")) ||
            (line.size() > 4 && !line.at(4).isSpace())) {
            error = QStringLiteral("expected \"call\"");
        } else if (auto plan = parseCallLine(line, baseDir, &error)) {
            result.calls.append(*plan);
            continue;
        }
        // Calls from earlier lines are discarded on any error, so the result is all or nothing.
        result.calls.clear();
        // Line numbers count from 1 and include blank and comment lines.
        result.error = QStringLiteral("line %1: %2").arg(i + 1).arg(error);
        return result;
    }
    return result;
}

ParseResult readScenarioFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {{}, QStringLiteral("cannot open %1").arg(path)};
    // Audio paths in a scenario file resolve against the file's own folder.
    return parseScenario(QString::fromUtf8(file.readAll()), QFileInfo(path).absolutePath());
}

} // namespace isdnsim
