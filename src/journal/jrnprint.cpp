#include "journal/jrnprint.h"

#include "journal/jrnview.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Regional.h"
#include "platform/TextCodec.h"

#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>

namespace JournalPrint {

namespace {

// The fonts' character heights are screen pixels (96 per inch).
constexpr double BodyPixels = 13, HeaderPixels = 16;
constexpr double LineFactor = 1.5;
constexpr double ColumnShares[ShownColumns] = {0.10, 0.20, 0.10, 0.30, 0.30};
const QColor HeaderBackground(192, 192, 192);

QFont font(double pixels, bool bold)
{
    QFont f(QStringLiteral("Times New Roman"));
    f.setStyleHint(QFont::Serif);
    f.setPointSizeF(pixels * 72.0 / 96.0);
    f.setBold(bold);
    return f;
}

// The font at its size, or smaller where the serif font at hand is wider than the one the columns
// were made for: a whole date and time, and the header's date title, fit their column.
QFont fittingFont(double pixels, bool bold, const QString& sample, double width, QPrinter& printer)
{
    QFont f = font(pixels, bold);
    while (f.pointSizeF() > 5 && QFontMetricsF(f, &printer).horizontalAdvance(sample) > width)
        f.setPointSizeF(f.pointSizeF() - 0.25);
    return f;
}

// The page's layout in device units: the text area inside the margins, the line heights.
struct Layout {
    QRectF area;
    double lineHeight = 0, headerHeight = 0, footerHeight = 0;
    double mm = 0; // device units per millimetre
    QFont body, header;

    explicit Layout(QPrinter& printer)
    {
        printer.setFullPage(true);
        const QRectF paper = printer.paperRect(QPrinter::DevicePixel);
        mm = printer.resolution() / 25.4;
        area = paper.adjusted(MarginMm * mm, MarginMm * mm, -MarginMm * mm, -MarginMm * mm);
        const double dateWidth = area.width() * ColumnShares[ColDatum] - 2 * mm;
        body = fittingFont(BodyPixels, false, QStringLiteral("00.00.0000 00:00:00"), dateWidth, printer);
        header = fittingFont(HeaderPixels, true, QStringLiteral("Datum / Uhrzeit"), dateWidth, printer);
        lineHeight = QFontMetricsF(body, &printer).height() * LineFactor;
        headerHeight = QFontMetricsF(header, &printer).height() * LineFactor;
        footerHeight = lineHeight;
    }
    // The table lies between the page header and footer lines.
    double tableTop() const { return area.top() + lineHeight; }
    double tableBottom() const { return area.bottom() - footerHeight; }
    int rowsPerPage() const
    {
        return std::max(1, int((tableBottom() - tableTop() - headerHeight) / lineHeight));
    }
};

// Draws one table line from "|"-separated cells at top, the grid around each cell.
void drawLine(QPainter& p, const Layout& l, double top, double height, const QStringList& cells)
{
    double x = l.area.left();
    for (int c = 0; c < ShownColumns; ++c) {
        const double width = l.area.width() * ColumnShares[c];
        const QRectF cell(x, top, width, height);
        p.drawRect(cell);
        const QRectF text = cell.adjusted(l.mm, 0, -l.mm, 0);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   p.fontMetrics().elidedText(cells.value(c), Qt::ElideRight, int(text.width())));
        x += width;
    }
}

// The status cell (no text) and the four texts of a row.
QStringList cellsOf(const TJournalList& list, const TJournalRow& row)
{
    QStringList cells = {QString()};
    for (int column = ColDatum; column < ShownColumns; ++column) cells << list.Text(row, column);
    return cells;
}

} // namespace

QChar SeparatorOfType(int typeIndex)
{
    switch (typeIndex) {
    case 1: return u';';
    case 2: return u',';
    default: return u'\t';
    }
}

QString SeparatedText(const TJournalList& list, QChar separator)
{
    QString text;
    for (const TJournalRow& row : list.rows()) {
        QStringList fields = QStringList{QString::number(row.image)} + cellsOf(list, row);
        for (QString& field : fields) text += field.remove(separator) + separator;
        text += QStringLiteral("\r\n");
    }
    return text;
}

bool WriteSeparatedFile(const QString& path, const TJournalList& list, QChar separator)
{
    return AtomicFile::write(path, TextCodec::encode(SeparatedText(list, separator)));
}

int RowsPerPage(QPrinter& printer)
{
    return Layout(printer).rowsPerPage();
}

bool Print(QPrinter& printer, const TJournalList& list, const QString& header,
           const std::function<bool(int page, int pages)>& newPage)
{
    printer.setDocName(DocumentTitle);
    const Layout l(printer);
    QPainter p;
    if (!p.begin(&printer)) return false;
    const QStringList headerCells = header.split('|');
    const int perPage = l.rowsPerPage();
    const int pages = std::max(1, (list.count() + perPage - 1) / perPage);
    const QString printed = Regional::current().formatDateTime(Clock::Now());
    for (int page = 1; page <= pages; ++page) {
        if (newPage && !newPage(page, pages)) {
            // Where the engine cannot drop a started job: a file loses the pages written so far
            // rather than pass for the list; a printer's spooler still gets the pages made before.
            if (!printer.abort()) {
                p.end();
                if (!printer.outputFileName().isEmpty()) QFile::remove(printer.outputFileName());
            }
            return false;
        }
        if (page > 1) printer.newPage();
        // Page header: the title centred; footer: the date at the left, the page at the right.
        p.setPen(Qt::black);
        p.setFont(l.body);
        p.drawText(QRectF(l.area.left(), l.area.top(), l.area.width(), l.lineHeight), Qt::AlignCenter, DocumentTitle);
        const QRectF footer(l.area.left(), l.tableBottom(), l.area.width(), l.footerHeight);
        p.drawText(footer, Qt::AlignLeft | Qt::AlignVCenter, printed);
        p.drawText(footer, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Seite %1").arg(page));

        double top = l.tableTop();
        p.fillRect(QRectF(l.area.left(), top, l.area.width(), l.headerHeight), HeaderBackground);
        p.setFont(l.header);
        drawLine(p, l, top, l.headerHeight, headerCells);
        top += l.headerHeight;
        p.setFont(l.body);
        const int first = (page - 1) * perPage;
        for (int i = first; i < std::min(list.count(), first + perPage); ++i) {
            const TJournalRow& row = list.row(i);
            // The status image inside the first cell, inset half a millimetre, square.
            const double side = std::min(l.lineHeight - l.mm, l.area.width() * ColumnShares[0] - l.mm);
            if (row.image != JournalImage::None) {
                const QRectF image(l.area.left() + 0.5 * l.mm, top + 0.5 * l.mm, side, side);
                p.drawPixmap(image, JournalIcon(row.image).pixmap(64, 64), QRectF());
            }
            drawLine(p, l, top, l.lineHeight, cellsOf(list, row));
            top += l.lineHeight;
        }
    }
    return p.end();
}

} // namespace JournalPrint
