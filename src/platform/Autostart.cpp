#include "platform/Autostart.h"

#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>

namespace {

// Exec= quoting of desktop entries: a path with reserved characters is quoted and
// '"', '`', '$' and '\' inside quotes are escaped.
QString quoteExec(const QString& path)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = false;
    for (QChar c : path)
        if (reserved.contains(c)) needsQuotes = true;
    if (!needsQuotes) return path;
    QString out = "\"";
    for (QChar c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

QString unquoteExec(const QString& exec)
{
    QString text = exec.trimmed();
    if (!text.startsWith('"')) return text.section(' ', 0, 0);
    QString out;
    for (qsizetype i = 1; i < text.size(); ++i) {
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
    return config + "/autostart/Zerizevizudirazo.desktop";
}

QString value()
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    bool inEntry = false;
    QString exec;
    bool hidden = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        if (line.startsWith("Exec=")) exec = unquoteExec(line.mid(5));
        else if (line.startsWith("Hidden=")) hidden = line.mid(7).trimmed() == "true";
    }
    return hidden ? QString() : exec;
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
    return !file.exists() || file.remove();
}

} // namespace Autostart
