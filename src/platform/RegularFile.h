#pragma once
// Reading a small regular file whole, with as few system calls as the kernel allows: the stores scan
// thousands of them for one list.
#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace RegularFile {

// The contents of a regular file of at most maxSize bytes, and its modification time when asked for.
// False when it is missing, unreadable, larger, or no regular file (a pipe is not waited on).
bool read(const QString& path, qint64 maxSize, QByteArray& bytes, QDateTime* modified = nullptr);
// True when the path names a regular file (a link is followed).
bool exists(const QString& path);

// The files of one directory, read by name as above: the directory's path is looked up once, not
// again for every file. It stays the directory opened, even if renamed or replaced meanwhile.
class Folder {
public:
    // The path as given, with or without a trailing "/".
    explicit Folder(const QString& dir);
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    Folder& operator=(Folder&&) = delete;

    const QString& path() const { return m_path; }
    // A name without "/"; false as read() is, and when the directory could not be opened.
    bool read(const QString& name, qint64 maxSize, QByteArray& bytes, QDateTime* modified = nullptr) const;
    // As exists() above, for a name without "/".
    bool exists(const QString& name) const;

private:
    QString m_path;
    int m_fd = -1;
};

} // namespace RegularFile
