#pragma once
// The journal's rows on paper (a printer or a PDF file) as a table under a header row repeated on
// each page, and as a separated text file.
#include "journal/jrnlist.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

class QPrinter;

namespace JournalPrint {

// The separators of the text file's three types, in the order the save dialog offers them.
inline const QString FileTypes = QStringLiteral(
    "CSV (TAB-getrennt) (*.csv);;CSV (Semikolon-getrennt) (*.csv);;CSV (Komma-getrennt) (*.csv)");
QChar SeparatorOfType(int typeIndex);

// One line per row, ended by CR LF: image index, caption and the four texts, each followed by the
// separator, with the separator taken out of every field.
QString SeparatedText(const TJournalList& list, QChar separator);
// Writes the text whole; false when the file could not be written.
bool WriteSeparatedFile(const QString& path, const TJournalList& list, QChar separator);

constexpr double MarginMm = 25.0;
inline const QString DocumentTitle = QStringLiteral("Zerizevizudirazo-Journal");

// Body rows that fit on one page of the printer under the header row.
int RowsPerPage(QPrinter& printer);
inline const QString ProgressMessage = QStringLiteral("Journal wird gedruckt");

// Prints the rows; newPage(n, pages) as page n of pages begins, which returns false to abort the job
// (an output file is removed then). The header cells are separated by "|". False when the printer
// could not be started or the job was aborted.
bool Print(QPrinter& printer, const TJournalList& list, const QString& header,
           const std::function<bool(int page, int pages)>& newPage);

} // namespace JournalPrint
