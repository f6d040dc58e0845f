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

} // namespace RegularFile
