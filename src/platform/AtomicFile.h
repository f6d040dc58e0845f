#pragma once
// Replacing a file whole or not at all: written beside it, then renamed over it. A reader sees the old
// or the new file, and a failed write (full disk, size limit) leaves the old one.
#include <QByteArray>
#include <QString>

namespace AtomicFile {

// Creates missing directories of the path. False on any failure; the old file is then unchanged.
bool write(const QString& path, const QByteArray& bytes);
// Puts a finished file in the place of another on the same file system in one step: a reader sees
// the old or the new one, never neither. False (both files unchanged) on failure.
bool replace(const QString& finished, const QString& path);

} // namespace AtomicFile
