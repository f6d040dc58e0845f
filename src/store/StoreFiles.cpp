/*
 * File helpers for the store: a size-bounded read, a copy that replaces its target whole, and a
 * test for a line equal to a word. copyReplacing writes through QSaveFile, so the target holds
 * either the full copy after commit or what it held before.
 */
#include "store/StoreFiles.h"

#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {
constexpr qint64 copyChunk = 1 << 16;
} // namespace

namespace StoreFiles {

bool readBounded(const QString& path, qint64 maxSize, QByteArray& bytes)
{
    return RegularFile::read(path, maxSize, bytes);
}

bool copyReplacing(const QString& source, const QString& target)
{
    if (source.isEmpty() || target.isEmpty()) return false;
    const QFileInfo from(source);
    if (!from.isFile()) return false;
    // Source and target being the same file counts as done. The source exists, so its canonical
    // path is not empty and a missing target never matches it.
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

bool hasLine(QByteArrayView text, QByteArrayView word)
{
    if (text.startsWith("\xEF\xBB\xBF")) text = text.sliced(3);
    qsizetype start = 0;
    const qsizetype size = text.size();
    // The index i == size acts as a final line end, so a last line without one is checked too.
    // "\r\n" yields an empty line in between, which matches only an empty word.
    for (qsizetype i = 0; i <= size; ++i) {
        if (i < size && text[i] != '\r' && text[i] != '\n') continue;
        const QByteArrayView line = text.sliced(start, i - start);
        if (line.size() == word.size() && line.compare(word, Qt::CaseInsensitive) == 0) return true;
        start = i + 1;
    }
    return false;
}

} // namespace StoreFiles
