#include "platform/FileLock.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Open-file-description locks: unlike classic record locks they belong to the open file, so two
// holders in one process exclude each other, and closing another descriptor of the file in the same
// process does not drop them.
struct flock wholeFile(short type)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0; // to the end, however far the file grows
    return lock;
}

int openRetrying(const QByteArray& path, int flags, mode_t mode = 0)
{
    int fd;
    do fd = ::open(path.constData(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool sameFile(int fd, const QByteArray& path)
{
    struct stat open = {}, named = {};
    return ::fstat(fd, &open) == 0 && ::stat(path.constData(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

} // namespace

FileLock::~FileLock()
{
    unlock();
}

FileLock::FileLock(FileLock&& other) noexcept
    : m_fd(other.m_fd), m_heldElsewhere(other.m_heldElsewhere), m_error(other.m_error)
{
    other.m_fd = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        unlock();
        m_fd = other.m_fd;
        m_heldElsewhere = other.m_heldElsewhere;
        m_error = other.m_error;
        other.m_fd = -1;
    }
    return *this;
}

bool FileLock::tryLock(const QString& path, Mode mode, Create create)
{
    return lockOnce(path, mode, create);
}

bool FileLock::lockWithin(const QString& path, Mode mode, int timeoutMs, Create create)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (lockOnce(path, mode, create)) return true;
        // Only another holder is worth waiting for; a file that cannot be opened stays so.
        if (!m_heldElsewhere || deadline.hasExpired()) return false;
        QThread::msleep(2);
    }
}

bool FileLock::lockOnce(const QString& path, Mode mode, Create create)
{
    unlock();
    m_heldElsewhere = false;
    m_error = 0;
    if (path.isEmpty()) {
        m_error = ENOENT;
        return false;
    }
    const QByteArray name = QFile::encodeName(path);
    const bool exclusive = mode == Mode::Exclusive;
    const int flags = (exclusive ? O_RDWR : O_RDONLY) | (create != Create::Never ? O_CREAT : 0) |
                      (create == Create::Private ? O_NOFOLLOW : 0);
    const mode_t permissions = create == Create::Private ? 0600 : 0666;
    // A file removed between the open and the lock is opened again; a few rounds settle any race
    // with a remover, which holds its lock only while it unlinks.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = openRetrying(name, flags, permissions);
        if (fd < 0) {
            m_error = errno;
            return false;
        }
        struct flock lock = wholeFile(exclusive ? F_WRLCK : F_RDLCK);
        if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
            m_error = errno;
            m_heldElsewhere = errno == EAGAIN || errno == EACCES;
            ::close(fd);
            return false;
        }
        if (sameFile(fd, name)) {
            m_fd = fd;
            return true;
        }
        ::close(fd);
        if (create == Create::Never) {
            m_error = ENOENT; // gone: nothing left to hold
            return false;
        }
    }
    // Removers kept racing: the next try may settle it.
    m_heldElsewhere = true;
    m_error = EAGAIN;
    return false;
}

void FileLock::unlock()
{
    if (m_fd < 0) return;
    ::close(m_fd); // releases the lock with the open file
    m_fd = -1;
}

bool FileLock::isLockedExclusively(const QString& path)
{
    if (path.isEmpty()) return false;
    const int fd = openRetrying(QFile::encodeName(path), O_RDONLY);
    if (fd < 0) return false;
    // Asks whether a shared lock could be taken: only an exclusive holder stands in its way.
    struct flock lock = wholeFile(F_RDLCK);
    const bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
}
