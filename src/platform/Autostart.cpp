/*
 * Reads, writes and removes the XDG autostart entry. readEntry looks for Exec= and Hidden= only in
 * the [Desktop Entry] group. entryInForce prefers the user's file to those in the installation's
 * directories, and value gives that entry's Exec path unless it is hidden. write replaces the
 * user's entry whole through AtomicFile. remove deletes the user's file and writes a hidden one
 * only while an installation's entry would still start something.
 */
#include "platform/Autostart.h"

#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>

namespace {

const QString EntryName = QStringLiteral("/autostart/Zerizevizudirazo.desktop");

// Exec= quoting of desktop entries: a path with reserved characters is quoted and
// '"', '`', '$' and '\' inside quotes are escaped.
QString quoteExec(const QString& path)
{
    // Quotes are needed as soon as any of these characters appears; a plain path is written as it
    // stands.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = false;
    for (QChar c : path)
        if (reserved.contains(c)) needsQuotes = true;
    if (!needsQuotes) return path;
    QString out = "\"";
    for (QChar c : path) {
        // A path such as /opt/my app/$x becomes "/opt/my app/\$x".
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

QString unquoteExec(const QString& exec)
{
    QString text = exec.trimmed();
    // An unquoted Exec ends at the first space, so arguments are dropped: "prog --tray" gives
    // "prog".
    if (!text.startsWith('"')) return text.section(' ', 0, 0);
    QString out;
    for (qsizetype i = 1; i < text.size(); ++i) {
        // A backslash takes the next character literally, which undoes quoteExec. Anything after
        // the closing quote is ignored.
        if (text[i] == '\\' && i + 1 < text.size()) out += text[++i];
        else if (text[i] == '"') break;
        else out += text[i];
    }
    return out;
}

} // namespace

namespace Autostart {

QString entryPath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty()) config = QDir::homePath() + "/.config";
    return config + EntryName;
}

namespace {

struct Entry {
    bool exists = false;
    bool hidden = false;
    QString exec;
};

Entry readEntry(const QString& path)
{
    QFile file(path);
    Entry entry;
    // A missing or unreadable file leaves exists false.
    if (!file.open(QIODevice::ReadOnly)) return entry;
    entry.exists = true;
    bool inEntry = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith('[')) {
            // Keys count only inside [Desktop Entry]; Exec= lines in other groups are skipped.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        if (line.startsWith("Exec=")) entry.exec = unquoteExec(line.mid(5));
        else if (line.startsWith("Hidden=")) entry.hidden = line.mid(7).trimmed() == "true";
    }
    return entry;
}

// The entry in force: the user's, else the first of the installation's directories that has one.
Entry entryInForce()
{
    const Entry own = readEntry(Autostart::entryPath());
    if (own.exists) return own;
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (dirs.isEmpty()) dirs = QStringLiteral("/etc/xdg");
    for (const QString& dir : dirs.split(':', Qt::SkipEmptyParts))
        if (const Entry system = readEntry(dir + EntryName); system.exists) return system;
    return {};
}

} // namespace

QString value()
{
    const Entry entry = entryInForce();
    return entry.hidden ? QString() : entry.exec;
}

bool write(const QString& programPath)
{
    return AtomicFile::write(entryPath(), "[Desktop Entry]\n"
                                          "Type=Application\n"
                                          "Name=Rufwart\n"
                                          "Exec=" + quoteExec(programPath).toUtf8() + "\n"
                                          "Terminal=false\n"
                                          "X-GNOME-Autostart-enabled=true\n");
}

bool remove()
{
    QFile file(entryPath());
    // With the user's file gone, value() sees only the installation's entries. The hidden entry is
    // written only when one of them still starts something.
    if (file.exists() && !file.remove()) return false;
    if (value().isEmpty()) return true;
    return AtomicFile::write(entryPath(), "[Desktop Entry]\n"
                                          "Type=Application\n"
                                          "Name=Rufwart\n"
                                          "Hidden=true\n");
}

} // namespace Autostart
