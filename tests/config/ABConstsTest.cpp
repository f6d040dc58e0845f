#include "config/ABConsts.h"

#include <gtest/gtest.h>

TEST(ABConsts, ErrorLogReplacesTheExtensionWithoutADot)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/ruf/Rufwart", "/opt/ruf/Rufwartlog"},
        {"C:\\P\\Rufwart.exe", "C:\\P\\Rufwartlog"},
        {"/opt/ruf.d/Rufbuch", "/opt/ruf.d/Rufbuchlog"},
        {"/opt/ruf/Rufwart.bin", "/opt/ruf/Rufwartlog"},
    };
    for (auto [program, log] : cases) EXPECT_EQ(ABConsts::errorLogOf(program), QString(log)) << program;
}

TEST(ABConsts, PathsFollowTheProgramsDirectory)
{
    const QString before = ABConsts::ProgramPath();
    ABConsts::setProgramPath("/opt/ruf/Rufwart");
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
