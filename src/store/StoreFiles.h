#pragma once
// File routines of the store: bounded reading, whole-or-nothing copies, and the lines of a text file
// as the reading programs split them. (Files are replaced through AtomicFile.)
#include <QByteArray>
#include <QString>
#include <QStringView>

namespace StoreFiles {

// Reads a regular file of at most maxSize bytes; false when it is missing, unreadable, larger or no
// regular file.
bool readBounded(const QString& path, qint64 maxSize, QByteArray& bytes);
// Copies a file over an existing target, which stays whole when the copy fails. Copying a file onto
// itself leaves it alone and succeeds.
bool copyReplacing(const QString& source, const QString& target);

// Calls f with every line of the text (a QStringView, or a QByteArrayView of a file in Windows-1252 or
// UTF-8: neither encodes another character with the bytes of CR or LF); CR LF, LF and CR each end a
// line. Text after the last line end is a line too; an empty text has none.
template <typename View, typename F>
void forEachLine(View text, F f)
{
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = text[i];
        if (c != '\r' && c != '\n') continue;
        f(text.sliced(start, i - start));
        if (c == '\r' && i + 1 < size && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < size) f(text.sliced(start));
}

// True when one line of the text (split as above) is the word, compared without regard to ASCII case.
// The text may be the undecoded bytes of a file in Windows-1252 or UTF-8, with or without a mark:
// neither encodes another character with the bytes of a letter A-Z.
bool hasLine(QByteArrayView text, QByteArrayView word);

} // namespace StoreFiles
