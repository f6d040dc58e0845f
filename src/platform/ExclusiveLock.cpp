/*
 * Opens the file, creating it if missing, and takes a non-blocking exclusive flock on it. The open
 * descriptor holds the lock until the destructor closes it.
 */
#include "platform/ExclusiveLock.h"

#include <QByteArray>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

ExclusiveLock::ExclusiveLock(const QString& path)
{
    const QByteArray name = path.toLocal8Bit();
    m_fd = open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        m_error = errno;
        return;
    }
    int locked;
    do {
        locked = flock(m_fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        m_error = errno;
        // EWOULDBLOCK means another descriptor holds the lock; any other error leaves m_busy
        // false.
        m_busy = errno == EWOULDBLOCK;
        close(m_fd);
        m_fd = -1;
    }
}

ExclusiveLock::~ExclusiveLock()
{
    if (m_fd >= 0) close(m_fd); // the lock goes with the descriptor
}
