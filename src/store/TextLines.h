#pragma once
// The lines of a stored text file as the reading programs split them.
#include <QStringView>

namespace StoreText {

// Calls f with every line of the text; CR LF, LF and CR each end a line. Text after the last line
// end is a line too; an empty text has none.
template <typename F>
void forEachLine(QStringView text, F f)
{
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (c != '\r' && c != '\n') continue;
        f(text.sliced(start, i - start));
        if (c == '\r' && i + 1 < size && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < size) f(text.sliced(start));
}

} // namespace StoreText
