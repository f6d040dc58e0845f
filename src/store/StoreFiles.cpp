#include "store/StoreFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {
constexpr qint64 copyChunk = 1 << 16;
} // namespace

namespace StoreFiles {

bool readBounded(const QString& path, qint64 maxSize, QByteArray& bytes)
{
    // Regular files only: opening a pipe someone named like a message would wait for a writer. A file
    // replaced while open stays the file that was opened, so its size at opening is its size.
    if (!QFileInfo(path).isFile()) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return false;
    const qint64 size = file.size();
    if (size > maxSize) return false;
    bytes.resize(size);
    const qint64 got = size > 0 ? file.read(bytes.data(), size) : 0;
    if (got < 0) return false;
    bytes.truncate(got);
    return true;
}

bool copyReplacing(const QString& source, const QString& target)
{
    if (source.isEmpty() || target.isEmpty()) return false;
    const QFileInfo from(source);
    if (!from.isFile()) return false;
    if (from.canonicalFilePath() == QFileInfo(target).canonicalFilePath()) return true;
    QFile in(source);
    QSaveFile out(target);
    // Unbuffered, as AtomicFile writes: a short write must fail the write, not pass a later commit.
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(copyChunk);
        if (chunk.isEmpty() || out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            return false;
        }
    }
    return in.error() == QFile::NoError && out.commit();
}

} // namespace StoreFiles
