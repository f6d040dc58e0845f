#include "ipc/IpcRuntime.h"

#include <QByteArray>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A directory (not a symbolic link) of this user that nobody else may enter.
bool ownedPrivately(const QByteArray& path)
{
    struct stat info {};
    if (lstat(path.constData(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 0777) == 0700;
}

bool privateDirectory(const QByteArray& path)
{
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    return ownedPrivately(path);
}

} // namespace

namespace IpcRuntime {

QString directory()
{
    QByteArray base = qgetenv("XDG_RUNTIME_DIR");
    if (base.isEmpty()) {
        // Started without a session (cron, su, a service): a folder of the user's own, never a name
        // in /tmp that another user could take first.
        base = qgetenv("XDG_CACHE_HOME");
        if (base.isEmpty() && !qgetenv("HOME").isEmpty()) base = qgetenv("HOME") + "/.cache";
        if (base.isEmpty()) return {};
        if (mkdir(base.constData(), 0700) != 0 && errno != EEXIST) return {};
    }
    const QByteArray path = base + "/rufwart-ipc";
    return privateDirectory(path) ? QString::fromLocal8Bit(path) : QString();
}

QString encodeName(const QString& name)
{
    static const char hex[] = "0123456789ABCDEF";
    QString encoded;
    for (const char c : name.toUtf8()) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
            b == '_') {
            encoded += QLatin1Char(c);
        } else {
            encoded += QLatin1Char('%');
            encoded += QLatin1Char(hex[b >> 4]);
            encoded += QLatin1Char(hex[b & 0xF]);
        }
    }
    return encoded;
}

} // namespace IpcRuntime

NameLock::NameLock(const QString& socketPath)
{
    m_lock.tryLock(socketPath + QStringLiteral("+lock"), FileLock::Mode::Exclusive, FileLock::Create::Private);
}
