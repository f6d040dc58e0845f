#include "platform/Trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool deviceOf(const QString& path, dev_t& device)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    device = st.st_dev;
    return true;
}

// A trash directory with its "files" and "info", made when missing; false when that cannot be.
bool prepared(const QString& trash)
{
    for (const char* part : {"/files", "/info"}) {
        const QString dir = trash + QLatin1String(part);
        if (!QDir().mkpath(dir) || !QFileInfo(dir).isDir() || QFileInfo(dir).isSymLink()) return false;
    }
    return true;
}

// The top directory of the file system the path lives on.
QString topDirOf(const QString& path, dev_t device)
{
    QString top = QFileInfo(path).absolutePath();
    for (;;) {
        const QString parent = QFileInfo(top).absolutePath();
        dev_t parentDevice = 0;
        if (parent == top || !deviceOf(parent, parentDevice) || parentDevice != device) return top;
        top = parent;
    }
}

// The trash this file would go to, or empty when none on its file system can take it.
QString trashFor(const QString& path)
{
    dev_t device = 0;
    if (!deviceOf(path, device)) return QString();
    const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    dev_t homeDevice = 0;
    if (prepared(home) && deviceOf(home, homeDevice) && homeDevice == device) return home;
    const QString top = topDirOf(path, device);
    const QString uid = QString::number(::getuid());
    // The shared ".Trash" counts only as the freedesktop trash rules allow it: a real directory, sticky.
    const QString shared = top + QStringLiteral("/.Trash");
    struct stat st = {};
    if (::lstat(QFile::encodeName(shared).constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
        prepared(shared + '/' + uid))
        return shared + '/' + uid;
    const QString own = top + QStringLiteral("/.Trash-") + uid;
    return prepared(own) ? own : QString();
}

} // namespace

namespace Trash {

bool moveToTrash(const QString& path)
{
    const QString trash = trashFor(path);
    if (trash.isEmpty()) return false;
    QString inTrash;
    if (!QFile::moveToTrash(path, &inTrash)) return false;
    // Put back what went anywhere but the trash found above.
    const QFileInfo moved(inTrash);
    const QString files = QFileInfo(trash + QStringLiteral("/files")).canonicalFilePath();
    if (QFileInfo(moved.absolutePath()).canonicalFilePath() != files) {
        if (inTrash.isEmpty()) return false;
        QFile::rename(inTrash, path);
        QDir parent = moved.absoluteDir();
        parent.cdUp();
        QFile::remove(parent.filePath(QStringLiteral("info/")) + moved.fileName() + QStringLiteral(".trashinfo"));
        parent.rmdir(QStringLiteral("info")); // only when empty
        parent.rmdir(QStringLiteral("files"));
        return false;
    }
    return true;
}

} // namespace Trash
