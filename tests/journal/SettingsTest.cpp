// The journal's settings: where the installation directory comes from at start, the dialog's OK and
// "Abbruch", the check for the server's program, and the file written at the end and read next time.
#include "JournalFixture.h"

#include "config/ABConsts.h"
#include "journal/jrnconfig.h"
#include "platform/Autostart.h"
#include "platform/IniFile.h"
#include "support/TestEnvironment.h"
#include "ui/FolderBrowser.h"
#include "ui/QtDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

namespace {

const QDateTime day(QDate(2026, 12, 5), QTime(8, 0));

class SettingsTest : public JournalFixture {
protected:
    void TearDown() override
    {
        JournalFixture::TearDown();
        Autostart::remove();
    }
    // Runs the action on the settings dialog once its modal loop runs.
    void WhenDialogShows(std::function<void(TfrmJournalConfig&)> action)
    {
        QTimer::singleShot(0, [this, action] { action(*journal->frmJournalConfig); });
    }
    // A program path in a directory without the server's program.
    QString ProgramElsewhere()
    {
        const QString dir = TestEnvironment::freshInstallDir();
        return dir + ABConsts::JournalProgramFile;
    }
    IniFile Settings() const { return IniFile(JournalSettingsPath(programPath)); }
};

TEST_F(SettingsTest, AbbruchKeepsTheOldDirectoryInEffectAndInTheFile)
{
    AddMessage({"Büro", day, "", "1", "4711", true});
    TfrmJournal& j = OpenJournal();
    ASSERT_EQ(j.InstallDir(), install);
    const QString other = TestEnvironment::freshInstallDir();
    QFile(other + ABConsts::ServerProgramFile).open(QIODevice::WriteOnly);
    WhenDialogShows([&](TfrmJournalConfig& d) {
        d.edABPath->setText(other);
        EXPECT_TRUE(d.CancelClick());
    });
    j.EigenschaftenClick();
    EXPECT_EQ(j.InstallDir(), install);
    EXPECT_EQ(j.list.count(), 1);
    CloseJournal();
    EXPECT_EQ(Settings().readString("Config", "ABPath", {}), install);
}

TEST_F(SettingsTest, OkWithoutTheServerAsksAndOnlyYesCloses)
{
    AddMessage({"Büro", day, "", "1", "4711", true});
    TfrmJournal& j = OpenJournal();
    const QString empty = TestEnvironment::freshInstallDir();
    const QString question =
        "Im AB-Verzeichnis wurde kein Zerizevizudirazo gefunden. Dialog trotzdem beenden?";
    dialogs.expectAsk(question, Dialogs::Button::No).expectAsk(question, Dialogs::Button::Yes);
    WhenDialogShows([&](TfrmJournalConfig& d) {
        d.edABPath->setText(empty);
        EXPECT_FALSE(d.OkClick()); // No: the dialog stays
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(d.OkClick());
    });
    j.EigenschaftenClick();
    EXPECT_TRUE(dialogs.finished());
    // The journal now reads the other directory, and the file has it already.
    EXPECT_EQ(j.InstallDir(), empty);
    EXPECT_EQ(j.list.count(), 0);
    EXPECT_EQ(Settings().readString("Config", "ABPath", {}), empty);
}

TEST_F(SettingsTest, UseVolumeConfirmedWithOkSwitchesTheVolumeBar)
{
    TfrmJournal& j = OpenJournal();
    EXPECT_TRUE(j.trackbarVolume->isEnabled()); // at start whatever the file says
    for (const bool use : {false, true}) {
        WhenDialogShows([&](TfrmJournalConfig& d) {
            d.chkUseVolume->setChecked(use);
            EXPECT_TRUE(d.OkClick());
        });
        j.EigenschaftenClick();
        EXPECT_EQ(j.trackbarVolume->isEnabled(), use);
        EXPECT_EQ(Settings().readBool("Config", "UseVolume", !use), use);
    }
}

TEST_F(SettingsTest, TheDirectoryFoundAtStartIsWrittenAtTheEndAndReadNextTime)
{
    AddMessage({"Büro", day, "", "1", "4711", true});
    // The journal lies elsewhere; the server's autostart entry names the installation.
    programPath = ProgramElsewhere();
    ASSERT_TRUE(Autostart::write(install + ABConsts::ServerProgramFile));
    TfrmJournal& j = OpenJournal();
    EXPECT_EQ(j.InstallDir(), install);
    EXPECT_EQ(j.list.count(), 1);
    j.trackbarVolume->setValue(30000);
    CloseJournal();
    const IniFile ini = Settings();
    EXPECT_EQ(ini.readString("Config", "ABPath", {}), install);
    EXPECT_FALSE(ini.readBool("Config", "UseVolume", true));
    EXPECT_EQ(ini.readInteger("Config", "Volume", -1), 30000);

    // Without the entry the next start still finds the store, from the file.
    ASSERT_TRUE(Autostart::remove());
    TfrmJournal& again = OpenJournal();
    EXPECT_EQ(again.InstallDir(), install);
    EXPECT_EQ(again.list.count(), 1);
}

TEST_F(SettingsTest, WithoutAnyDirectoryTheUserIsToldAndAsked)
{
    AddMessage({"Büro", day, "", "1", "4711", true});
    programPath = ProgramElsewhere();
    dialogs.expectInfo("Journal nicht konfiguriert. Bitte überprüfen.");
    // The dialog comes up from the window's first showing, before the window exists for the test.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<TfrmJournalConfig*>(w); d && d->isVisible()) {
                d->edABPath->setText(install);
                EXPECT_TRUE(d->OkClick());
            }
        }
    });
    TfrmJournal& j = OpenJournal();
    EXPECT_TRUE(dialogs.finished());
    EXPECT_EQ(j.InstallDir(), install);
    EXPECT_EQ(j.list.count(), 1);
}

TEST_F(SettingsTest, TheFolderBrowserShowsThePathAndOffersOkOnlyWhereTheServerIs)
{
    const QString without = TestEnvironment::freshInstallDir(); // no server program in it
    QtDialogs widgets; // the folder browser itself, not a script
    TfrmJournalConfig config(JournalSettingsPath(ProgramElsewhere()), widgets);
    config.SetABPath(without);
    struct Step {
        QString folder;
        bool ok;
    };
    const QList<Step> steps = {{without, false}, {install, true}};
    QStringList shown;
    QList<bool> offered;
    QTimer::singleShot(0, [&] {
        auto* browser = qobject_cast<TFolderBrowser*>(QApplication::activeModalWidget());
        if (!browser) return;
        EXPECT_EQ(browser->windowTitle(), QStringLiteral("AB-Verzeichnis auswählen"));
        for (const Step& step : steps) {
            if (!shown.isEmpty()) browser->SelectFolder(step.folder); // the dialog starts at the field's folder
            shown << browser->status->text();
            offered << browser->btOk->isEnabled();
        }
        browser->btOk->click();
    });
    config.BrowseClick();
    EXPECT_EQ(shown, QStringList({QDir(without).absolutePath(), QDir(install).absolutePath()}));
    EXPECT_EQ(offered, QList<bool>({false, true}));
    EXPECT_EQ(QDir(config.ABPath()).absolutePath(), QDir(install).absolutePath());
}

} // namespace

TEST_F(SettingsTest, InASharedInstallationTheStoreAndTheSettingsAreTheUsersOwn)
{
    // The programs lie in a read-only installation that says so; the messages are in the user's data.
    const QString shared = TestEnvironment::freshInstallDir();
    for (const QString& name : {ABConsts::ServerProgramFile, ABConsts::SharedInstallationMarker})
        ASSERT_TRUE(QFile(shared + name).open(QIODevice::WriteOnly));
    install = ABConsts::installDirOf(shared);
    ASSERT_NE(install, shared);
    AddMessage({"Büro", day, "", "1", "4711", true});
    programPath = shared + ABConsts::JournalProgramFile;

    TfrmJournal& j = OpenJournal();
    EXPECT_EQ(j.InstallDir(), install);
    EXPECT_EQ(j.list.count(), 1);
    CloseJournal();
    EXPECT_EQ(JournalSettingsPath(programPath), install + "Rufbuch.ini");
    EXPECT_EQ(Settings().readString("Config", "ABPath", {}), shared); // the server's directory
    EXPECT_FALSE(QFile::exists(shared + "Rufbuch.ini"));
}
