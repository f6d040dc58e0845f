#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cstdio>

namespace AtomicFile {

bool write(const QString& path, const QByteArray& bytes)
{
    if (path.isEmpty()) return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // Unbuffered, so that a short write is seen by the write itself: the commit of a buffered
    // QSaveFile whose final flush fails reports success and installs the cut file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool replace(const QString& finished, const QString& path)
{
    if (finished.isEmpty() || path.isEmpty()) return false;
    // rename(2) replaces the target atomically; QFile::rename refuses an existing target.
    return std::rename(QFile::encodeName(finished).constData(), QFile::encodeName(path).constData()) == 0;
}

} // namespace AtomicFile
