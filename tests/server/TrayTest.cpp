// The tray's menu and icons, drawn offscreen (the widget tests' main() makes the QApplication that
// widgets need).
#include "CapiTestSupport.h"

#include "config/ABConsts.h"
#include "platform/Clock.h"
#include "server/Main.h"
#include "server/RufwartTray.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

namespace {

// Each test gets a fresh install directory as its program path, which is why a server start in
// these tests first meets the "keine Einstellungen vorgenommen" box and the group name prompt.
class Tray : public CapiTest {
protected:
    void SetUp() override
    {
        CapiTest::SetUp();
        Clock::useSystemTime();
        ABConsts::setProgramPath(TestEnvironment::freshInstallDir() + ABConsts::ServerProgramFile);
        installCard();
    }
};

// The menu is turned into one list of texts, with "-" for each separator, so that one comparison
// checks both the order and the captions of every entry.
QStringList captions(const QMenu& menu)
{
    QStringList result;
    for (const QAction* action : menu.actions()) result << (action->isSeparator() ? "-" : action->text());
    return result;
}

} // namespace

TEST_F(Tray, MenuFollowsTheServer)
{
    ScriptedDialogs dialogs;
    // The first start without settings shows an info box and then asks for a group name; answering
    // the prompt with std::nullopt cancels it, and the server still starts.
    dialogs.expectInfo("keine Einstellungen vorgenommen").expectInput("Gruppenname", std::nullopt); // first start, cancelled
    TfrmRufwart server;
    TRufwartTray tray(server);
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(captions(tray.popupTray),
              QStringList({"&Journal", "-", "&Ein", "&Beenden", "-", "&Hilfe", "&Info", "&Eigenschaften"}));
    EXPECT_TRUE(tray.popupTrayOpen->font().bold());
    EXPECT_TRUE(tray.popupTrayEin->isChecked());
    EXPECT_EQ(tray.TrayIcon.toolTip(), "Zerizevizudirazo");

    // Triggering the action switches the server off, and both the check mark and the tooltip have
    // to follow the server's state.
    tray.popupTrayEin->trigger();
    EXPECT_FALSE(server.Ein());
    EXPECT_FALSE(tray.popupTrayEin->isChecked());
    EXPECT_EQ(tray.TrayIcon.toolTip(), "Zerizevizudirazo (ausgeschaltet)");

    // A switch-on that registers nothing leaves the mark off.
    standin_set_register_result(CapiInfo::ResourceError, 1);
    // Two error boxes are expected, one for each of the two channels that fail to register; with
    // nothing registered, the mark stays off.
    dialogs.expectError("CAPI-Registrierungsfehler!").expectError("CAPI-Registrierungsfehler!"); // two channels
    tray.popupTrayEin->trigger();
    EXPECT_FALSE(tray.popupTrayEin->isChecked());
    // With registration working again, the next trigger switches the server on, and the mark must
    // be set.
    standin_set_register_result(0, 1);
    tray.popupTrayEin->trigger();
    for (const QString& line : dialogs.log()) fprintf(stderr, "LOG %s\n", qPrintable(line)); // unchecked, so: on again, in place of the unregistered connection
    EXPECT_TRUE(tray.popupTrayEin->isChecked());

    // A picture of the menu and the four icons, for a look.
    const QString picture = qEnvironmentVariable("RUF_TRAY_PNG", TestEnvironment::root() + "/tray.png");
    tray.popupTray.adjustSize();
    const QPixmap menu = tray.popupTray.grab();
    const QStringList names = {TfrmRufwart::IconActive, TfrmRufwart::IconOff, TfrmRufwart::IconStandbyMsg,
                               TfrmRufwart::IconStandbyNoMsg};
    // The sheet holds the menu on the left and, 8 px to its right, a column of 64 px icons spaced
    // 72 px apart; icon i is drawn at y = i * 72, so the four icons need at least 4 * 72 = 288 px
    // of height.
    QImage sheet(menu.width() + 80, std::max(menu.height(), 4 * 72), QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    painter.drawPixmap(0, 0, menu);
    QList<QImage> icons;
    for (int i = 0; i < names.size(); ++i) {
        const QPixmap icon = TRufwartTray::Icon(names[i]).pixmap(64, 64);
        ASSERT_FALSE(icon.isNull()) << qPrintable(names[i]);
        icons << icon.toImage();
        painter.drawPixmap(menu.width() + 8, i * 72, icon);
    }
    painter.end();
    EXPECT_TRUE(sheet.save(picture));
    // Each state has a picture of its own.
    for (int i = 0; i < icons.size(); ++i)
        for (int j = i + 1; j < icons.size(); ++j) EXPECT_NE(icons[i], icons[j]) << i << " " << j;
    // A name with no icon behind it gives a null icon rather than a fallback picture.
    EXPECT_TRUE(TRufwartTray::Icon("Unbekannt").isNull());
}

TEST_F(Tray, AClickOrADoubleClickStartsTheJournalOnce)
{
    // A journal that only counts its starts.
    const QString starts = TestEnvironment::root() + "/journal-starts";
    // The journal program is replaced by a shell script that appends one line per run, so
    // startCount reads the number of starts as the number of newlines, or 0 while the file does
    // not exist yet.
    QFile journal(ABConsts::ProgramDir() + ABConsts::JournalProgramFile);
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    journal.write(QStringLiteral("#!/bin/sh\necho start >> '%1'\n").arg(starts).toUtf8());
    journal.close();
    journal.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const auto startCount = [&] {
        QFile file(starts);
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    };
    ScriptedDialogs dialogs;
    dialogs.expectInfo("keine Einstellungen vorgenommen").expectInput("Gruppenname", std::nullopt);
    TfrmRufwart server;
    TRufwartTray tray(server);
    ASSERT_TRUE(server.Start());

    struct Case {
        const char* name;
        QList<QSystemTrayIcon::ActivationReason> reasons;
        int starts;
    };
    // A click followed by a double click must start the journal once, not twice, while the context
    // menu must not start it at all.
    const Case cases[] = {
        {"click", {QSystemTrayIcon::Trigger}, 1},
        {"double click", {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick}, 1},
        {"double click reported alone", {QSystemTrayIcon::DoubleClick}, 1},
        {"context menu", {QSystemTrayIcon::Context}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(starts);
        // The wait is longer than the double-click interval, so the activations of the previous
        // case cannot pair with this one's.
        waitUntil([] { return false; }, QApplication::doubleClickInterval() + 50); // apart from the case before
        for (const auto reason : c.reasons) emit tray.TrayIcon.activated(reason);
        if (c.starts > 0) {
            ASSERT_TRUE(waitUntil([&] { return startCount() >= c.starts; }, 20000));
        }
        // This extra pause gives a second, unwanted start time to write its line before the count
        // is checked.
        waitUntil([] { return false; }, 300); // a second start would have written by now
        EXPECT_EQ(startCount(), c.starts);
    }
}
