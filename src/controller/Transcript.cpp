/*
 * Writes the transcript and reads its lines back. write formats each line as a stamp, a direction
 * character, an application id, a name and key=value fields, then flushes it. field
 * percent-encodes values so that no blank splits a word, and TranscriptLine::parse reverses both
 * steps.
 */
#include "Transcript.h"

#include <QUrl>
#include <cstdio>

namespace capictl {

bool Transcript::open(const QString& path)
{
    if (path.isEmpty()) return true;
    if (path == QLatin1String("-")) return file_.open(stdout, QIODevice::WriteOnly);
    file_.setFileName(path);
    return file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
}

void Transcript::write(qint64 lineUs, Direction dir, int appl, const QString& name, const QStringList& fields)
{
    // The stamp is ms.uuu. For example, lineUs 1234005 gives "1234.005".
    QString line = QStringLiteral("%1.%2 %3 %4 %5")
                       .arg(lineUs / 1000)
                       .arg(lineUs % 1000, 3, 10, QLatin1Char('0'))
                       .arg(QChar::fromLatin1(static_cast<char>(dir)))
                       .arg(appl > 0 ? QString::number(appl) : QStringLiteral("-"), name);
    for (const QString& item : fields) line += QLatin1Char(' ') + item;
    if (file_.isOpen()) {
        file_.write(line.toUtf8() + '\n');
        // Each line is flushed at once so that a test reading the file sees it without waiting.
        file_.flush();
    }
}

QString field(const QString& key, const QString& value)
{
    // Unreserved characters and those listed stay literal. A blank, for example, becomes %20.
    const QByteArray encoded = QUrl::toPercentEncoding(value, "/:.,@*#+-_()");
    return key + QLatin1Char('=') + (value.isEmpty() ? QStringLiteral("") : QString::fromLatin1(encoded));
}

QString field(const QString& key, qint64 value)
{
    return key + QLatin1Char('=') + QString::number(value);
}

std::optional<TranscriptLine> TranscriptLine::parse(const QString& text)
{
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A stamp must be a millisecond count, a dot and exactly three digits, or parse gives nothing.
    if (words.size() < 4 || words[1].size() != 1) return std::nullopt;
    TranscriptLine line;
    const QStringList stamp = words[0].split(QLatin1Char('.'));
    bool msOk = false;
    bool usOk = stamp.size() == 2 && stamp[1].size() == 3;
    line.us = stamp[0].toLongLong(&msOk) * 1000 + (usOk ? stamp[1].toInt(&usOk) : 0);
    if (!msOk || !usOk) return std::nullopt;
    line.dir = words[1].at(0).toLatin1();
    line.appl = words[2] == QLatin1String("-") ? 0 : words[2].toInt();
    line.name = words[3];
    for (int i = 4; i < words.size(); ++i) {
        const int eq = words[i].indexOf(QLatin1Char('='));
        // Words without '=', or starting with it, are skipped. For a repeated key, the last value
        // wins.
        if (eq <= 0) continue;
        line.fields.insert(words[i].left(eq), QUrl::fromPercentEncoding(words[i].mid(eq + 1).toLatin1()));
    }
    return line;
}

qint64 TranscriptLine::number(const QString& key) const
{
    const QString text = fields.value(key);
    bool ok = false;
    const qint64 value = text.startsWith(QLatin1String("0x")) ? text.mid(2).toLongLong(&ok, 16)
                                                               : text.toLongLong(&ok, 10);
    // "0x2001" gives 8193. A missing field gives -1, the same as a literal -1.
    return ok ? value : -1;
}

} // namespace capictl
