/*
 * Tests how ABConsts derives every installation path from the program path, and how a
 * shared-installation marker next to the program moves data into the user's data directory.
 * Messages, settings and the error log move there, while programs and help pages stay in the
 * program's directory. The program path is global state that every path accessor reads, so each
 * test saves it first and restores it at the end. The fixture gives a test a fresh directory and
 * points the program path at the server program inside it. The seeding test then checks that
 * installed recordings are copied into the user's directory without overwriting the user's own.
 */
#include "config/ABConsts.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

// Only the last component's extension is removed, and "log" follows the bare name with no dot:
// "Rufwart.exe" gives "Rufwartlog", while the dot in "ruf.d" stays.
TEST(ABConsts, ErrorLogReplacesTheExtensionWithoutADot)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/ruf/Rufwart", "/opt/ruf/Rufwartlog"},
        {"C:\\P\\Rufwart.exe", "C:\\P\\Rufwartlog"},
        {"/opt/ruf.d/Rufbuch", "/opt/ruf.d/Rufbuchlog"},
        {"/opt/ruf/Rufwart.bin", "/opt/ruf/Rufwartlog"},
    };
    // Streaming the program path after the check names the failing case in the test output.
    for (auto [program, log] : cases) EXPECT_EQ(ABConsts::errorLogOf(program), QString(log)) << program;
}

TEST(ABConsts, PathsFollowTheProgramsDirectory)
{
    // Saved so the global program path can be put back for later tests; EXPECT_EQ does not return
    // early, so the restore below always runs.
    const QString before = ABConsts::ProgramPath();
    ABConsts::setProgramPath("/opt/ruf/Rufwart");
    // The install directory is the program's directory with a trailing slash, and each data
    // directory and file hangs below it.
    EXPECT_EQ(ABConsts::InstallDir(), "/opt/ruf/");
    EXPECT_EQ(ABConsts::GreetingDir(), "/opt/ruf/Ansagen/");
    EXPECT_EQ(ABConsts::TimeInfoDir(), "/opt/ruf/ZeitInfo/");
    EXPECT_EQ(ABConsts::MessageDir(), "/opt/ruf/Nachrichten/");
    EXPECT_EQ(ABConsts::SettingsDir(), "/opt/ruf/Einstellungen/");
    EXPECT_EQ(ABConsts::GeneralSettingsPath(), "/opt/ruf/Einstellungen/Allgemein.ini");
    EXPECT_EQ(ABConsts::CallerDirectoryPath(), "/opt/ruf/Einstellungen/Anrufer.Dat");
    EXPECT_EQ(ABConsts::CapiTracePath(), "/opt/ruf/ab25log.txt");
    EXPECT_EQ(ABConsts::ErrorLog(), "/opt/ruf/Rufwartlog");
    ABConsts::setProgramPath(before);
}

namespace {

// A program directory of its own for one test, the program path pointed at it while the test runs.
class ProgramDirectory : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Kept for TearDown, which restores the global program path whether the test passes or
        // fails.
        before = ABConsts::ProgramPath();
        programs = TestEnvironment::freshInstallDir();
        // The returned directory ends in a slash, which both this concatenation and the chopped(1)
        // in a test below rely on.
        ABConsts::setProgramPath(programs + ABConsts::ServerProgramFile);
    }
    void TearDown() override { ABConsts::setProgramPath(before); }

    // The marker is an empty file, so only its presence switches the layout.
    void markShared() { ASSERT_TRUE(writeFile(programs + ABConsts::SharedInstallationMarker, "")); }
    static bool writeFile(const QString& path, const QByteArray& content)
    {
        // Parent directories are created first so nested names like "Ansagen/…" can be written
        // into a fresh directory.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // Success means the file opened and every byte was written.
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        // An unreadable file yields "(missing)", so a comparison fails with a visible value rather
        // than matching empty content.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }

    QString before;
    QString programs;
};

} // namespace

TEST_F(ProgramDirectory, ASharedInstallationKeepsTheDataInTheUsersDataDirectory)
{
    const QString userData = qEnvironmentVariable("XDG_DATA_HOME") + "/Rufwart/";
    struct Case {
        bool shared;
        QString data;
    };
    // The unshared case must run first, because the marker, once written, stays for the rest of
    // the test.
    for (const Case& c : {Case{false, programs}, Case{true, userData}}) {
        if (c.shared) markShared();
        SCOPED_TRACE(c.shared ? "shared" : "own directory");
        EXPECT_EQ(ABConsts::InstallDir(), c.data);
        // The chopped(1) strips the trailing slash, checking that installDirOf gives the same
        // directory either way.
        EXPECT_EQ(ABConsts::installDirOf(programs.chopped(1)), c.data); // with or without the "/"
        EXPECT_EQ(ABConsts::MessageDir(), c.data + "Nachrichten/");
        EXPECT_EQ(ABConsts::GeneralSettingsPath(), c.data + "Einstellungen/Allgemein.ini");
        EXPECT_EQ(ABConsts::ErrorLog(), c.data + "Rufwartlog");
        // Programs and help pages stay where they are installed.
        EXPECT_EQ(ABConsts::ProgramDir(), programs);
        EXPECT_EQ(ABConsts::HelpFile(), programs + "help/index.html");
    }
}

TEST_F(ProgramDirectory, SeedingCopiesTheInstalledRecordingsAndKeepsTheUsersOwn)
{
    ASSERT_TRUE(writeFile(programs + "Ansagen/Hauptansage.wav", "installed greeting"));
    ASSERT_TRUE(writeFile(programs + "Ansagen/Piepton.wav", "installed beep"));
    ASSERT_TRUE(writeFile(programs + "ZeitInfo/Montag.wav", "installed Monday"));
    // The installed files are made read-only, so the copies' write permission checked below cannot
    // come from the originals.
    for (const char* file : {"Ansagen/Hauptansage.wav", "Ansagen/Piepton.wav", "ZeitInfo/Montag.wav"})
        QFile::setPermissions(programs + file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);

    // Without the marker the program's directory is the installation: nothing to copy.
    EXPECT_TRUE(ABConsts::SeedInstallDir());

    // From here on, InstallDir names the user's data directory, and a file placed there first
    // stands for a recording the user already made.
    markShared();
    const QString data = ABConsts::InstallDir();
    ASSERT_TRUE(writeFile(data + "Ansagen/Hauptansage.wav", "recorded by telephone"));
    EXPECT_TRUE(ABConsts::SeedInstallDir());
    EXPECT_EQ(readFile(data + "Ansagen/Hauptansage.wav"), "recorded by telephone");
    EXPECT_EQ(readFile(data + "Ansagen/Piepton.wav"), "installed beep");
    EXPECT_EQ(readFile(data + "ZeitInfo/Montag.wav"), "installed Monday");
    // The copy is the user's to replace, although the installed file is read-only.
    EXPECT_TRUE(QFileInfo(data + "Ansagen/Piepton.wav").permissions() & QFile::WriteOwner);
}
