// The journal on paper and in a separated text file: a PDF through the print path, read back with
// poppler's tools, and the file in each of its three separators.
#include "JournalFixture.h"

#include "journal/jrnprint.h"
#include "journal/jrnview.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPrinter>
#include <QProgressDialog>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// A fixed midnight base: the rows are set minutes after it, so sorting by date keeps the order in
// which they were added, and 01:00:00 and 02:00:00 in the text file come from adding 3600 and 7200
// seconds.
const QDateTime day(QDate(2026, 12, 5), QTime(0, 0));

// Waits up to a minute and returns only what the program wrote to standard output, decoded as
// UTF-8. A program that cannot be started gives an empty string, so the checks on its output find
// nothing.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Used both on the probe printer and on the printer the print path hands over, so RowsPerPage is
// asked about the same A4 PDF layout the job then prints.
void toPdf(QPrinter& printer, const QString& path)
{
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setPageSize(QPageSize(QPageSize::A4));
}

// Pixels of strong colour in the left tenth of the text area of a page: the status images (the
// rest of the page is black, white and silver).
int colouredPixelsInFirstColumn(const QString& pdf, int page, const QString& dir)
{
    // pdftoppm renders only the one page at 60 dpi. With -singlefile the PNG is written to stem
    // plus ".png", with no page number added to the name.
    const QString stem = dir + QStringLiteral("/page");
    run(QStringLiteral("pdftoppm"), {"-r", "60", "-f", QString::number(page), "-l", QString::number(page), "-png",
                                     "-singlefile", pdf, stem});
    const QImage image(stem + QStringLiteral(".png"));
    // -1 when nothing was rendered, so the "more than 50" check and the "exactly 0" check both
    // fail instead of passing by accident.
    if (image.isNull()) return -1;
    // Pixels per millimetre at 60 dpi, about 2.36.
    const double mm = 60 / 25.4;
    // left is the page margin in pixels. right adds a tenth of the width between the two margins.
    // For example, a 10 mm margin on a page 496 px wide gives left 23 and right int(23 + 450 ×
    // 0.10) = 68.
    const int left = int(JournalPrint::MarginMm * mm), right = int(left + (image.width() - 2 * left) * 0.10);
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = left; x < right; ++x)
            if (QColor(image.pixel(x, y)).hsvSaturation() > 100) ++coloured;
    return coloured;
}

// Each test gets its own temporary output directory, which is removed with the test object.
class PrintTest : public JournalFixture {
protected:
    // Shows all groups and sorts by date ascending, so the row order matches the order in which
    // the test added the messages.
    TfrmJournal& Open()
    {
        TfrmJournal& j = OpenJournal();
        j.AlleGruppenClick();
        j.model->sort(ColDatum, Qt::AscendingOrder);
        return j;
    }
    QTemporaryDir out;
};

TEST_F(PrintTest, APdfOfThreePagesCarriesTheHeaderOnEachPageAndEveryRowOnce)
{
    // This printer never prints. It only measures how many rows fit on a page with the same
    // settings as the real job.
    QPrinter probe(QPrinter::HighResolution);
    toPdf(probe, out.filePath("probe.pdf"));
    const int perPage = JournalPrint::RowsPerPage(probe);
    ASSERT_GT(perPage, 5);
    // Two full pages and one row left over gives exactly three pages. For example, 40 rows per
    // page gives 81 rows, split as 40, 40 and 1.
    const int count = 2 * perPage + 1;
    // The names are padded to three digits, so no name is contained in another (as "Anrufer1"
    // would be in "Anrufer10"), and each count of 1 is exact. Odd indexes go to Büro and even ones
    // to Privat.
    for (int i = 0; i < count; ++i)
        AddMessage({i % 2 ? "Büro" : "Privat", day.addSecs(60 * i), QStringLiteral("Anrufer%1").arg(i, 3, 10, QChar('0')),
                    "0711", "4711", true, false, false, i % 3 == 0, i % 4 == 0});
    TfrmJournal& j = Open();
    ASSERT_EQ(j.list.count(), count);
    const QString pdf = out.filePath("journal.pdf");
    // Accepts the dialog without showing it and points the job at the PDF.
    j.PrintDialog = [&](QPrinter& printer) {
        toPdf(printer, pdf);
        return true;
    };
    // Printing changes the status bar while it runs and must restore it afterwards.
    const QString before = j.StatusText();
    j.DruckenClick();
    EXPECT_EQ(j.StatusText(), before);

    // pdfinfo prints a line "Pages: N"; the newline in the pattern stops 3 from matching 30.
    EXPECT_TRUE(run("pdfinfo", {pdf}).contains(QRegularExpression("Pages:\\s+3\\n")));
    QString all;
    for (int page = 1; page <= 3; ++page) {
        // Reads one page at a time, with the columns kept in their layout, so the header and the
        // page number can be checked on each page.
        const QString text = run("pdftotext", {"-layout", "-f", QString::number(page), "-l", QString::number(page), pdf, "-"});
        EXPECT_EQ(text.count("Datum / Uhrzeit"), 1) << page;
        EXPECT_TRUE(text.contains("Leitung")) << page;
        EXPECT_TRUE(text.contains(QStringLiteral("Seite %1").arg(page))) << page;
        all += text;
    }
    // Each caller appears in the whole text exactly once: no row is lost or repeated across a page
    // break.
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(all.count(QStringLiteral("Anrufer%1").arg(i, 3, 10, QChar('0'))), 1) << i;
    // Only the Büro rows print their line as "Büro (4711)", which is the odd indexes: 81 / 2 = 40
    // for 81 rows.
    EXPECT_EQ(all.count("Büro (4711)"), count / 2);
    // Page 1 has rows with status images in the first column, so it must show clearly more than a
    // few coloured pixels.
    EXPECT_GT(colouredPixelsInFirstColumn(pdf, 1, out.path()), 50);
}

TEST_F(PrintTest, TheJobShowsItsProgressCanBeCancelledAndLeavesTheCountsBehind)
{
    QPrinter probe(QPrinter::HighResolution);
    toPdf(probe, out.filePath("probe.pdf"));
    const int count = 2 * JournalPrint::RowsPerPage(probe) + 1; // three pages
    for (int i = 0; i < count; ++i)
        AddMessage({"Büro", day.addSecs(60 * i), "", "0711", "4711", true, false, false, i % 2 == 0});
    TfrmJournal& j = Open();
    // Each case runs the same job on the same list. Only the cancel point and whether a message
    // arrives differ.
    struct Case {
        const char* name;
        int cancelOnPage;    // 0: not cancelled
        bool messageArrives; // a new message and its reload while the job runs
        int pages;           // in the file afterwards; 0: none
    };
    // all and more are the totals expected in the status text, without and with the message that
    // arrives while printing.
    const QString all = QString::number(count), more = QString::number(count + 1);
    const QList<Case> cases = {
        {"runs through", 0, false, 3},
        {"cancelled as page 2 begins", 2, false, 0},
        {"a message arrives meanwhile", 0, true, 3},
    };
    // Read once. Only the case with an arriving message adds a new message, so each case expects
    // either this number or one more.
    const int newBefore = j.list.CountNew();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name becomes the file name, spaces and commas included.
        const QString pdf = out.filePath(QStringLiteral("%1.pdf").arg(c.name));
        j.PrintDialog = [&](QPrinter& printer) {
            toPdf(printer, pdf);
            return true;
        };
        QStringList progressTexts, statusTexts;
        bool arrived = false;
        QTimer poll; // runs whenever the job lets events in
        // An interval of 0 fires on every pass of the event loop that the job lets run, so the
        // progress dialog is seen on each page.
        poll.setInterval(0);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* progress = j.findChild<QProgressDialog*>();
            // Before the dialog appears and after it closes, nothing is recorded.
            if (!progress || !progress->isVisible()) return;
            progressTexts << progress->windowTitle() + " | " + progress->labelText();
            statusTexts << j.StatusText();
            // The trailing space in "Seite 2 " keeps the match from also hitting a longer page
            // number such as "Seite 20".
            if (c.cancelOnPage && j.StatusText().contains(QStringLiteral("Seite %1 ").arg(c.cancelOnPage)))
                progress->cancel();
            // arrived limits this to one new message per case, although the timer fires many
            // times.
            if (c.messageArrives && !arrived) {
                arrived = true;
                AddMessage({"Büro", day.addDays(1), "", "0711", "4711", true, false, false, true});
                j.Reload();
            }
        });
        poll.start();
        j.DruckenClick();
        poll.stop();
        // The timer records the same text on every pass; after removing duplicates, exactly one
        // title and label must remain for the whole job.
        progressTexts.removeDuplicates();
        statusTexts.removeDuplicates();
        // The title and label stay the same from the first page to the last, even when the job is
        // cancelled or the list is reloaded.
        EXPECT_EQ(progressTexts, QStringList({"Journal wird gedruckt | Druck läuft ..."}));
        EXPECT_TRUE(statusTexts.contains("Aufbereitung der Seite 1 ...")) << qPrintable(statusTexts.join('|'));
        const int newNow = newBefore + (c.messageArrives ? 1 : 0);
        // After the job the status shows the counts again, including the message that arrived
        // during printing.
        EXPECT_EQ(j.StatusText(), QStringLiteral("%1 von %2 Nachrichten neu").arg(newNow).arg(c.messageArrives ? more : all));
        // A cancelled job leaves no file pdfinfo can read, so its output has no "Pages:" line.
        if (c.pages)
            EXPECT_TRUE(run("pdfinfo", {pdf}).contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\n").arg(c.pages))));
        else
            EXPECT_FALSE(run("pdfinfo", {pdf}).contains("Pages:"));
    }
}

TEST_F(PrintTest, AnEmptyListPrintsOnePageWithTheHeaderRowOnly)
{
    TfrmJournal& j = Open();
    const QString pdf = out.filePath("leer.pdf");
    j.PrintDialog = [&](QPrinter& printer) {
        toPdf(printer, pdf);
        return true;
    };
    j.DruckenClick();
    EXPECT_TRUE(run("pdfinfo", {pdf}).contains(QRegularExpression("Pages:\\s+1\\n")));
    EXPECT_TRUE(run("pdftotext", {pdf, "-"}).contains("Datum / Uhrzeit"));
    // With no rows there are no status images, so not one coloured pixel may appear.
    EXPECT_EQ(colouredPixelsInFirstColumn(pdf, 1, out.path()), 0);

    // A cancelled print dialog prints nothing.
    QFile::remove(pdf);
    // A dialog that returns false counts as cancelled. The old PDF was removed first, so a file
    // appearing now could only come from a print.
    j.PrintDialog = [](QPrinter&) { return false; };
    j.DruckenClick();
    EXPECT_FALSE(QFile::exists(pdf));
}

TEST_F(PrintTest, TheTextFileHasOneCleanLinePerRowInEachSeparator)
{
    // The caller name holds all three separators: semicolon, comma and tab.
    AddMessage({"Büro", day.addSecs(3600), "Müller; Hans, Dr.\tjun.", "0711", "4711", true, false, false, true, true});
    AddMessage({"Privat", day.addSecs(7200), "", "", "4712", false, false, true, false, false});
    TfrmJournal& j = Open();
    struct Case {
        int type;
        QByteArray expected;
    };
    // Each type removes only its own separator from a field. Type 0 (tab) keeps the semicolon and
    // comma, type 1 drops the semicolon, and type 2 drops the comma. Lines end in CR LF and are
    // written in Latin-1 (\xfc is ü). A row without a name shows "<unbekannt>", and one without a
    // number gets no parenthesis.
    const QList<Case> cases = {
        {0, "8\t\t05.12.2026 01:00:00\t00:00:42\tM\xfcller; Hans, Dr.jun. (0711)\tB\xfcro (4711)\t\r\n"
            "3\t\t05.12.2026 02:00:00\t00:00:42\t<unbekannt>\tPrivat (4712)\t\r\n"},
        {1, "8;;05.12.2026 01:00:00;00:00:42;M\xfcller Hans, Dr.\tjun. (0711);B\xfcro (4711);\r\n"
            "3;;05.12.2026 02:00:00;00:00:42;<unbekannt>;Privat (4712);\r\n"},
        {2, "8,,05.12.2026 01:00:00,00:00:42,M\xfcller; Hans Dr.\tjun. (0711),B\xfcro (4711),\r\n"
            "3,,05.12.2026 02:00:00,00:00:42,<unbekannt>,Privat (4712),\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const QString path = out.filePath(QStringLiteral("journal%1.csv").arg(c.type));
        // Returns the path and separator type, as choosing a file and type in the dialog would.
        j.ChooseTextFile = [&]() -> std::optional<std::pair<QString, int>> { return std::pair{path, c.type}; };
        j.InDateiClick();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Both sides are decoded as Latin-1, so every byte maps to one character and any
        // difference in bytes shows up in the comparison.
        EXPECT_EQ(QString::fromLatin1(file.readAll()), QString::fromLatin1(c.expected));
    }
}

} // namespace
