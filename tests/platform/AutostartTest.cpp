// The autostart entry in force: the user's own, else one an installation provides for every user,
// and switching the latter off for one user.
#include "platform/Autostart.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

class AutostartTest : public ::testing::Test {
protected:
    // The installation's directories come from `XDG_CONFIG_DIRS`, so the test points that variable
    // at its own directories and removes any files from earlier runs.
    void SetUp() override
    {
        // Two configuration directories as XDG_CONFIG_DIRS lists them; the test's own, empty at first.
        systemDirs = {TestEnvironment::root() + "/xdg-a", TestEnvironment::root() + "/xdg-b"};
        for (const QString& dir : systemDirs) QDir(dir).removeRecursively();
        // Saved so that `TearDown` can put the variable back for later tests.
        saved = qgetenv("XDG_CONFIG_DIRS");
        qputenv("XDG_CONFIG_DIRS", (systemDirs.join(':')).toUtf8());
        Autostart::remove();
        // `remove` can leave a file behind, as the second test shows when an installation's entry
        // exists, so the user's entry file is deleted as well.
        QFile::remove(Autostart::entryPath());
    }
    void TearDown() override
    {
        QFile::remove(Autostart::entryPath());
        qputenv("XDG_CONFIG_DIRS", saved);
    }
    static void writeEntry(const QString& path, const QByteArray& body)
    {
        QDir().mkpath(path.left(path.lastIndexOf('/')));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Each entry gets the same header, and the case adds only the lines that differ.
        file.write("[Desktop Entry]\nType=Application\nName=Rufwart\n" + body);
    }
    QString systemEntry(int index) const { return systemDirs[index] + "/autostart/Zerizevizudirazo.desktop"; }

    QStringList systemDirs;
    QByteArray saved;
};

} // namespace

TEST_F(AutostartTest, TheUsersEntryTakesThePlaceOfTheInstallations)
{
    struct Case {
        const char* what;
        // An empty body means no such file is written. An empty `value` means no autostart is in
        // force.
        QByteArray firstSystem, secondSystem, own; // "" = no such file
        QString value;
    };
    const Case cases[] = {
        {"none", "", "", "", ""},
        {"installation's", "Exec=/usr/lib/rufwart/Rufwart\n", "", "", "/usr/lib/rufwart/Rufwart"},
        {"first directory first", "Exec=/opt/a/Rufwart\n", "Exec=/opt/b/Rufwart\n", "", "/opt/a/Rufwart"},
        {"later directory", "", "Exec=/opt/b/Rufwart\n", "", "/opt/b/Rufwart"},
        {"own hides it", "Exec=/usr/lib/rufwart/Rufwart\n", "", "Hidden=true\n", ""},
        {"own elsewhere", "Exec=/usr/lib/rufwart/Rufwart\n", "", "Exec=\"/home/u/mein AB/Rufwart\"\n",
         "/home/u/mein AB/Rufwart"},
        {"hidden installation's", "Exec=/opt/a/Rufwart\nHidden=true\n", "Exec=/opt/b/Rufwart\n", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All three files are cleared before each case, so no case sees a file left by the one
        // before.
        for (int i = 0; i < 2; ++i) QFile::remove(systemEntry(i));
        QFile::remove(Autostart::entryPath());
        if (!c.firstSystem.isEmpty()) writeEntry(systemEntry(0), c.firstSystem);
        if (!c.secondSystem.isEmpty()) writeEntry(systemEntry(1), c.secondSystem);
        // Writing `Hidden=true` in the user's entry gives an empty value even when an
        // installation's entry exists. A quoted `Exec` with a space comes back without its quotes.
        // An installation entry hidden in the first directory also hides the one in the second.
        if (!c.own.isEmpty()) writeEntry(Autostart::entryPath(), c.own);
        EXPECT_EQ(Autostart::value(), c.value);
    }
}

TEST_F(AutostartTest, RemovingHidesTheInstallationsEntryAndWritingShowsItAgain)
{
    // Without an installation's entry, removing leaves no file.
    ASSERT_TRUE(Autostart::write("/home/u/Rufwart"));
    // With no installation's entry, removing deletes the user's file outright.
    ASSERT_TRUE(Autostart::remove());
    EXPECT_FALSE(QFile::exists(Autostart::entryPath()));

    writeEntry(systemEntry(1), "Exec=/usr/lib/rufwart/Rufwart\n");
    // With an installation's entry present, `remove` still succeeds and `value` becomes empty,
    // even though that file stays in place.
    ASSERT_TRUE(Autostart::remove());
    EXPECT_EQ(Autostart::value(), "");
    EXPECT_TRUE(QFile::exists(systemEntry(1))); // the installation's file is not the user's to change
    // Writing the same path as the installation's entry makes it the value in force again.
    ASSERT_TRUE(Autostart::write("/usr/lib/rufwart/Rufwart"));
    EXPECT_EQ(Autostart::value(), "/usr/lib/rufwart/Rufwart");
}
