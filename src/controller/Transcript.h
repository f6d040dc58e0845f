#pragma once
// The transcript: one line per CAPI message in either direction and per event of the simulated
// network, stamped with line time, for tests to assert on. Format (README.md):
//   <ms.uuu> <dir> <appl> <NAME> key=value ...
// dir is "<" for application to simulator, ">" for simulator to application, "*" for an event;
// appl is the application id or "-". Values never contain blanks.
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace capictl {

enum class Direction : char { FromApp = '<', ToApp = '>', Event = '*' };

class Transcript {
public:
    // "-" writes to standard output; an empty path writes nowhere.
    bool open(const QString& path);
    void write(qint64 lineUs, Direction dir, int appl, const QString& name, const QStringList& fields);

private:
    QFile file_;
};

// key=value with the value made blank-free (percent-encoded where needed).
QString field(const QString& key, const QString& value);
QString field(const QString& key, qint64 value);

struct TranscriptLine {
    qint64 us = 0;
    char dir = '*';
    int appl = 0; // 0 for "-"
    QString name;
    QMap<QString, QString> fields;

    static std::optional<TranscriptLine> parse(const QString& line);
    QString value(const QString& key) const { return fields.value(key); }
    // A numeric field, decimal or "0x" hexadecimal; -1 when missing or not a number.
    qint64 number(const QString& key) const;
};

} // namespace capictl
