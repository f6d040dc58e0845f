#include "platform/RegularFile.h"

#include <QFile>
#include <cerrno>
#include <climits>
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

// Calls f with the file system's spelling of a name without "/" (false for one with it). An ASCII name
// is spelt as it is, without a string of its own: a listing reads its files name after name.
template <typename F>
bool withNativeName(const QString& name, F f)
{
    char ascii[NAME_MAX + 1];
    const qsizetype size = name.size();
    if (size <= NAME_MAX) {
        qsizetype i = 0;
        for (; i < size; ++i) {
            const char16_t c = name[i].unicode();
            if (c >= 0x80 || c == '/' || c == '\0') break;
            ascii[i] = static_cast<char>(c);
        }
        if (i == size) {
            ascii[size] = '\0';
            return f(ascii);
        }
    }
    if (name.contains('/') || name.contains(QChar(0))) return false; // a NUL would end the name early
    return f(QFile::encodeName(name).constData());
}

bool existsAt(int dir, const char* path)
{
    struct stat info;
    return ::fstatat(dir, path, &info, 0) == 0 && S_ISREG(info.st_mode);
}

} // namespace

bool read(const QString& path, qint64 maxSize, QByteArray& bytes, QDateTime* modified)
{
    if (path.contains(QChar(0))) return false;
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
    if (m_fd < 0) return false;
    return withNativeName(name, [&](const char* native) { return readAt(m_fd, native, maxSize, bytes, modified); });
}

bool Folder::exists(const QString& name) const
{
    return m_fd >= 0 && withNativeName(name, [this](const char* native) { return existsAt(m_fd, native); });
}

bool exists(const QString& path)
{
    return !path.contains(QChar(0)) && existsAt(AT_FDCWD, QFile::encodeName(path).constData());
}

} // namespace RegularFile
