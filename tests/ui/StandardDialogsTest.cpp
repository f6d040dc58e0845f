// Every kind of standard dialog the programs open reads German once Qt's texts are loaded as the
// programs load them: under a German LANG, and under LANG=C, which has no translation of its own.
// Each LANG runs in a child process, since the locale is read once per process.
#include "config/ABConsts.h"
#include "journal/jrnmain.h"
#include "server/WidgetDialogs.h"
#include "support/TestEnvironment.h"
#include "ui/QtDialogs.h"
#include "ui/QtTranslations.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTabBar>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Words of Qt's English dialog texts that German does not share.
const QSet<QString> englishWords = {
    "yes", "cancel", "open", "save", "look", "file", "files", "type", "print", "printer", "options",
    "properties", "close", "apply", "help", "choose", "directory", "folder", "abort", "retry", "ignore",
    "all", "copies", "pages", "range", "from", "size", "style", "effects", "sample", "writing", "preview",
    "page", "setup", "first", "last", "next", "previous", "portrait", "landscape", "width", "show",
    "back", "forward", "parent", "create", "new", "view", "list", "select", "color", "colors", "colour",
    "basic", "custom", "font", "red", "green", "blue", "hue", "pick", "screen", "add", "underline",
    "strikeout", "family", "location", "current", "selection", "collate", "reverse", "none", "side",
    "long", "short", "enter", "value", "about", "recent", "places", "home", "detail",
    "modified", "date", "to", "of", "the", "and", "or", "with", "copy", "quit",
};

// The texts a user sees in a dialog: title, labels, buttons with their hints, group and tab titles,
// the entries of its lists to pick from.
QStringList visibleTexts(QWidget& dialog)
{
    // The window title comes first; empty entries, such as missing tooltips, are removed at the
    // end.
    QStringList texts = {dialog.windowTitle()};
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
        // Children hidden inside the dialog are skipped, so only texts a user can see are judged.
        if (!w->isVisibleTo(&dialog)) continue;
        texts << w->toolTip();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) texts << b->text();
        if (auto* l = qobject_cast<QLabel*>(w)) texts << l->text();
        if (auto* g = qobject_cast<QGroupBox*>(w)) texts << g->title();
        if (auto* e = qobject_cast<QLineEdit*>(w)) texts << e->placeholderText();
        if (auto* t = qobject_cast<QTabBar*>(w))
            for (int i = 0; i < t->count(); ++i) texts << t->tabText(i);
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i) texts << c->itemText(i);
    }
    texts.removeAll(QString());
    return texts;
}

// Returns each whole text that contains at least one listed word, once only, so the failure
// message shows where the word stands.
QStringList englishIn(const QStringList& texts)
{
    QStringList found;
    // Splits on runs of anything but letters; \p{L} keeps umlauts inside a word, so "Öffnen" stays
    // one word.
    static const QRegularExpression nonLetters(QStringLiteral("[^\\p{L}]+"));
    for (const QString& text : texts) {
        QString plain = text;
        // The mnemonic marker goes first, because "Sa&ve" would otherwise split into "Sa" and
        // "ve"; tags are removed so that "<b>Save</b>" yields "Save".
        plain.remove('&').remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        for (const QString& word : plain.split(nonLetters, Qt::SkipEmptyParts))
            if (englishWords.contains(word.toLower())) found << text;
    }
    found.removeDuplicates();
    return found;
}

// Runs open(), which shows a modal dialog and waits for it; reads the dialog's texts and rejects it.
QStringList textsOfModal(const std::function<void()>& open)
{
    QStringList texts;
    // Only the first modal dialog is read; later ticks while it closes find seen set and do
    // nothing.
    bool seen = false;
    QTimer poll;
    poll.setInterval(20);
    // The timer fires inside the event loop of the modal dialog that open() runs, which is how the
    // texts can be read while open() has not yet returned.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || seen) return;
        seen = true;
        texts = visibleTexts(*modal);
        // Rejecting a QDialog ends its exec, so open() returns; other modal widgets are closed
        // instead.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    });
    poll.start();
    open();
    poll.stop();
    // If open() returns without a modal dialog having been seen, the case fails here, and the
    // texts are empty.
    EXPECT_TRUE(seen) << "no dialog came up";
    return texts;
}

// All eight buttons, so the question dialog shows the text of each of them.
const Dialogs::Buttons allButtons = {Dialogs::Button::Yes,    Dialogs::Button::No,    Dialogs::Button::Cancel,
                                     Dialogs::Button::OK,     Dialogs::Button::Ignore, Dialogs::Button::All,
                                     Dialogs::Button::Abort, Dialogs::Button::Retry};

} // namespace

// Run by the test below in a child process under the LANG it sets.
TEST(StandardDialogsChild, ReadGerman)
{
    // Without the variable the parent test sets, this test is skipped, so a normal run does not
    // judge the locale it happens to have.
    if (!qEnvironmentVariableIsSet("RUF_DIALOGS_CHILD")) GTEST_SKIP() << "runs in the child processes below";
    // An empty result from InstallQtTranslations fails at once, since every later case would only
    // report English.
    ASSERT_FALSE(InstallQtTranslations(*qApp).isEmpty()) << "no translation of Qt's texts installed";
    const QString dir = TestEnvironment::freshInstallDir();
    QtDialogs journalDialogs;
    WidgetDialogs serverDialogs;
    TfrmJournal journal(dir + ABConsts::JournalProgramFile, journalDialogs);
    QAction* info = nullptr;
    // The about action is found by its menu text; if several actions match, the last one is used.
    for (QAction* action : journal.menuBar()->findChildren<QAction*>())
        if (action->text() == QStringLiteral("I&nfo")) info = action;
    ASSERT_NE(info, nullptr);

    struct Case {
        const char* name;
        std::function<void()> open;
    };
    // A folder check that always answers false, handed to browseFolder.
    const auto none = [](const QString&) { return false; };
    const QList<Case> cases = {
        {"journal: question", [&] { journalDialogs.ask("Frage", "Wirklich?", allButtons, Dialogs::Icon::Question); }},
        {"journal: input", [&] { journalDialogs.input("Name", "Name eingeben:", "x"); }},
        {"journal: open file", [&] { journalDialogs.chooseFile("Datei", dir, "*.wav"); }},
        {"journal: save file", [&] { journalDialogs.chooseSaveFile("Datei", dir, "*.wav"); }},
        {"journal: folder", [&] { journalDialogs.chooseFolder("Ordner", dir); }},
        {"journal: installation folder", [&] { journalDialogs.browseFolder("Ordner", dir, none); }},
        {"journal: print", [&] {
             QPrinter printer;
             journal.PrintDialog(printer);
         }},
        {"journal: list into a file", [&] { journal.ChooseTextFile(); }},
        {"journal: about", [&] { info->trigger(); }},
        {"server: question", [&] { serverDialogs.ask("Frage", "Wirklich?", allButtons, Dialogs::Icon::Question); }},
        {"server: error", [&] { serverDialogs.error("Fehler", {Dialogs::Button::OK, Dialogs::Button::Cancel}); }},
        {"server: information", [&] { serverDialogs.info("Hinweis"); }},
        {"server: input", [&] { serverDialogs.input("Name", "Name eingeben:", "x"); }},
        {"server: open file", [&] { serverDialogs.chooseFile("Datei", dir, "*.wav"); }},
        {"server: save file", [&] { serverDialogs.chooseSaveFile("Datei", dir, "*.wav"); }},
        {"server: folder", [&] { serverDialogs.chooseFolder("Ordner", dir); }},
        {"colour", [] { QColorDialog::getColor(Qt::red, nullptr, "Farbe"); }},
        {"font", [] { QFontDialog::getFont(nullptr); }},
    };
    // Each case must show at least one text, and none of its texts may contain a listed English
    // word.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList texts = textsOfModal(c.open);
        EXPECT_FALSE(texts.isEmpty());
        const QStringList english = englishIn(texts);
        EXPECT_TRUE(english.isEmpty()) << "English: " << qPrintable(english.join(" | "))
                                       << "\nall texts: " << qPrintable(texts.join(" | "));
    }
}

TEST(StandardDialogs, ReadGermanUnderAGermanLocaleAndUnderC)
{
    // German and C, the latter having no translation of its own and so testing the fallback.
    for (const char* lang : {"de_DE.UTF-8", "C"}) {
        SCOPED_TRACE(lang);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These variables take precedence over LANG, so they are removed to let LANG alone decide
        // the child's locale.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) env.remove(name);
        env.insert("LANG", lang);
        env.insert("RUF_DIALOGS_CHILD", "1");
        child.setProcessEnvironment(env);
        // One channel holds both gtest's report and any Qt messages, for the failure text.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The child is this same test program, limited to the child test.
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=StandardDialogsChild.*"});
        // Each child gets up to 120 s, since it opens every dialog in turn.
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << qPrintable(output);
        // A skipped child would also exit with 0, so the passed line proves the test really ran.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << qPrintable(output);
    }
}

// Which translation each locale gets: its own where Qt has one, German where it has none.
TEST(StandardDialogs, TranslationFollowsTheLocaleWithGermanAsFallback)
{
    // Locales with a Qt translation expect their own file; C and Faroese expect German.
    const struct {
        const char* locale;
        const char* file;
    } cases[] = {
        {"de_DE", "qtbase_de.qm"},
        {"de_AT", "qtbase_de.qm"},
        {"fr_FR", "qtbase_fr.qm"},
        {"C", "qtbase_de.qm"},
        {"fo_FO", "qtbase_de.qm"}, // no Faroese translation of Qt's texts
    };
    // Only the file name is compared, so the directory the translation comes from does not matter.
    for (const auto& c : cases)
        EXPECT_EQ(QFileInfo(QtTranslationFile(QLocale(QString::fromLatin1(c.locale)))).fileName(), c.file)
            << c.locale;
}
