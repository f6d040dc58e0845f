#include "ipc/IpcRuntime.h"

#include <QByteArray>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool privateDirectory(const QByteArray& path)
{
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (lstat(path.constData(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 0777) == 0700;
}

} // namespace

namespace IpcRuntime {

QString directory()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray path = !runtime.isEmpty()
                                ? runtime + "/rufwart-ipc"
                                : QByteArray("/tmp/rufwart-ipc-") + QByteArray::number(geteuid());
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
    const QByteArray path = (socketPath + QStringLiteral("+lock")).toLocal8Bit();
    m_fd = open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) return;
    int locked;
    do {
        locked = flock(m_fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        m_busy = errno == EWOULDBLOCK;
        close(m_fd);
        m_fd = -1;
    }
}

NameLock::~NameLock()
{
    if (m_fd >= 0) close(m_fd); // the lock goes with the descriptor
}
