#include "platform/RegularFile.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Closes the descriptor on every way out.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

namespace RegularFile {

namespace {

// The file at path, relative to the directory descriptor dir (or absolute).
bool readAt(int dir, const char* path, qint64 maxSize, QByteArray& bytes, QDateTime* modified)
{
    // Non-blocking, so that opening a pipe named like the file does not wait for a writer; the
    // type is then checked on the open file, which stays the file opened even if replaced meanwhile.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    const Descriptor file{::openat(dir, path, flags)};
    if (file.fd < 0) return false;
    struct stat info;
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxSize) return false;
    bytes.resize(qsizetype(info.st_size));
    // Its size at opening is its size: what a writer appends meanwhile is not read.
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += n;
    }
    bytes.truncate(got);
    if (modified) {
        const qint64 ms = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
        *modified = QDateTime::fromMSecsSinceEpoch(ms);
    }
    return true;
}

bool existsAt(int dir, const char* path)
{
    struct stat info;
    return ::fstatat(dir, path, &info, 0) == 0 && S_ISREG(info.st_mode);
}

} // namespace

bool read(const QString& path, qint64 maxSize, QByteArray& bytes, QDateTime* modified)
{
    return readAt(AT_FDCWD, QFile::encodeName(path).constData(), maxSize, bytes, modified);
}

Folder::Folder(const QString& dir)
    : m_path(dir), m_fd(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_CLOEXEC | O_DIRECTORY))
{
}

Folder::Folder(Folder&& other) noexcept : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1))
{
}

Folder::~Folder()
{
    if (m_fd >= 0) ::close(m_fd);
}

bool Folder::read(const QString& name, qint64 maxSize, QByteArray& bytes, QDateTime* modified) const
{
    if (m_fd < 0 || name.contains('/')) return false;
    return readAt(m_fd, QFile::encodeName(name).constData(), maxSize, bytes, modified);
}

bool Folder::exists(const QString& name) const
{
    return m_fd >= 0 && !name.contains('/') && existsAt(m_fd, QFile::encodeName(name).constData());
}

bool exists(const QString& path)
{
    return existsAt(AT_FDCWD, QFile::encodeName(path).constData());
}

} // namespace RegularFile
