/*
 * Checks that the general settings object writes its INI file with every key at its default when
 * it is first constructed. It also checks that missing, misnamed or unparsable values read as
 * defaults, that saved values load back, and that it keeps the autostart entry in step with its
 * Autostart field. Each test gets a fresh install directory. Any autostart entry is removed before
 * and after each test, so no test sees an entry left by another.
 */
#include "config/EinstellungenTypes.h"

#include "config/ABConsts.h"
#include "platform/Autostart.h"
#include "platform/IniFile.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// An unopenable or missing file yields an empty array, so the comparison fails rather than the
// test stopping.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class GeneralSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = TestEnvironment::freshInstallDir();
        path = dir + "Einstellungen/Allgemein.ini";
        // A leftover entry from an earlier run would otherwise make Autostart read back as true.
        Autostart::remove();
    }
    void TearDown() override { Autostart::remove(); }
    QString dir;
    QString path;
};

} // namespace

TEST_F(GeneralSettings, FirstCreateWritesEveryKeyWithItsDefault)
{
    TEinstellungenAllgemein settings(path);
    // The bytes fix the key order, CRLF line endings, booleans as 0/1 and the string defaults as
    // written.
    EXPECT_EQ(contents(path), QByteArray("[Allgemein]\r\n"
                                         "CapiInitAfterConnect=0\r\n"
                                         "CapiCreateLogFile=0\r\n"
                                         "CapiUsePolling=0\r\n"
                                         "CapiNoAlert=1\r\n"
                                         "CapiForceSoftDTMF=0\r\n"
                                         "CapiIgnoreCallFromToSameNumber=0\r\n"
                                         "CapiMaxBDataChannel=2\r\n"
                                         "RufUseScrollLock=1\r\n"
                                         "RufUsePopup=1\r\n"
                                         "StartJournal=1\r\n"
                                         "ParkCode=1\r\n"
                                         "NationalPrefix=0\r\n"
                                         "InternationalPrefix=00\r\n"));
    EXPECT_FALSE(settings.Autostart);
    EXPECT_FALSE(QFile::exists(Autostart::entryPath())); // Save with Autostart clear writes no entry
}

TEST_F(GeneralSettings, MissingPartsReadAsDefaultsAndNonZeroIsTrue)
{
    // The second case's section name differs, so its value is ignored. "7" and "-1" are non-zero
    // and read as true. A lower-case section and key are still found. Words and an empty value
    // fall back to the defaults.
    struct Case {
        QByteArray file;
        bool noAlert;
        bool polling;
        int channels;
        QString international;
    } cases[] = {
        {"", true, false, 2, "00"},
        {"[Andere]\r\nCapiUsePolling=1\r\n", true, false, 2, "00"},
        {"[Allgemein]\r\nCapiUsePolling=7\r\nCapiNoAlert=0\r\n", false, true, 2, "00"},
        {"[allgemein]\r\ncapiusepolling=-1\r\nCapiMaxBDataChannel=1\r\nInternationalPrefix=+\r\n", true, true, 1, "+"},
        {"[Allgemein]\r\nCapiUsePolling=ja\r\nCapiMaxBDataChannel=zwei\r\nCapiNoAlert=\r\n", true, false, 2, "00"},
    };
    for (const Case& c : cases) {
        // Each case starts from its own file alone, so nothing written by the previous constructor
        // carries over.
        QFile::remove(path);
        QDir().mkpath(dir + "Einstellungen");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.file);
        file.close();
        TEinstellungenAllgemein settings(path);
        EXPECT_EQ(settings.CapiNoAlert, c.noAlert) << c.file.toStdString();
        EXPECT_EQ(settings.CapiUsePolling, c.polling) << c.file.toStdString();
        EXPECT_EQ(settings.CapiMaxBDataChannel, c.channels) << c.file.toStdString();
        EXPECT_EQ(settings.InternationalPrefix, c.international) << c.file.toStdString();
        EXPECT_EQ(contents(path), c.file) << "an existing file is not rewritten by Create";
    }
}

TEST_F(GeneralSettings, SaveAndLoadRoundTrip)
{
    TEinstellungenAllgemein settings(path);
    settings.CapiCreateLogFile = true;
    settings.CapiNoAlert = false;
    settings.CapiMaxBDataChannel = 1;
    settings.ParkCode = "42";
    // A non-ASCII character checks that the file's text encoding survives a save and a reload.
    settings.NationalPrefix = QString::fromUtf8("0ä");
    ASSERT_TRUE(settings.Save());
    TEinstellungenAllgemein again(path);
    EXPECT_TRUE(again.CapiCreateLogFile);
    EXPECT_FALSE(again.CapiNoAlert);
    EXPECT_EQ(again.CapiMaxBDataChannel, 1);
    EXPECT_EQ(again.ParkCode, "42");
    EXPECT_EQ(again.NationalPrefix, QString::fromUtf8("0ä"));
}

// Save writes the program path as the entry only when none exists. A different program's entry is
// kept while Autostart is set. Clearing Autostart removes whatever entry is there.
TEST_F(GeneralSettings, AutostartEntryIsWrittenOnlyWhenMissingAndRemovedWhenCleared)
{
    TEinstellungenAllgemein settings(path);
    settings.Autostart = true;
    settings.Save();
    EXPECT_EQ(Autostart::value(), ABConsts::ProgramPath());
    EXPECT_TRUE(TEinstellungenAllgemein(path).Autostart);

    // An entry that starts another program stays.
    ASSERT_TRUE(Autostart::write("/elsewhere/Rufwart with blank"));
    EXPECT_EQ(Autostart::value(), "/elsewhere/Rufwart with blank");
    settings.Save();
    EXPECT_EQ(Autostart::value(), "/elsewhere/Rufwart with blank");

    settings.Autostart = false;
    settings.Save();
    // The foreign entry from above is removed too, not just one that names this program.
    EXPECT_FALSE(QFile::exists(Autostart::entryPath()));
    EXPECT_FALSE(TEinstellungenAllgemein(path).Autostart);
}
