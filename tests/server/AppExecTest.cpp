// The program launcher: its command line, the path it keeps, and a start that fails.
#include "server/AppExec.h"

#include "support/TestEnvironment.h"

#include <QFile>
#include <cerrno>
#include <gtest/gtest.h>

// Any number of trailing slashes is removed, but a lone slash stays and an empty path stays empty.
TEST(AppExec, ExePathDropsATrailingSlashButKeepsTheRoot)
{
    const struct {
        const char* given;
        const char* kept;
    } cases[] = {{"/opt/ruf/", "/opt/ruf"}, {"/opt/ruf", "/opt/ruf"}, {"/opt/ruf//", "/opt/ruf"}, {"/", "/"}, {"", ""}};
    for (const auto& c : cases) {
        TAppExec exec;
        exec.setExePath(c.given);
        EXPECT_EQ(exec.ExePath(), QString(c.kept)) << c.given;
    }
}

TEST(AppExec, CommandLineIsNameAndParametersSeparatedByOneBlank)
{
    TAppExec exec;
    exec.ExeName = "/opt/ruf/Rufbuch";
    // Without parameters the command line is the name alone, with no trailing blank.
    EXPECT_EQ(exec.CommandLine(), "/opt/ruf/Rufbuch");
    exec.Parameters = {"-a", "b c"};
    // Parameters are joined as given, without quoting, so "b c" no longer shows that it was one
    // argument.
    EXPECT_EQ(exec.CommandLine(), "/opt/ruf/Rufbuch -a b c");
}

TEST(AppExec, StartsAndWaitsOrRaisesWithTheSystemError)
{
    // The directory name ends in a slash, as the concatenations below rely on.
    const QString dir = TestEnvironment::freshInstallDir();
    TAppExec missing;
    missing.ExeName = dir + "Rufbuch";
    // Execute throws when the program cannot start, and LastError keeps the system error, ENOENT
    // for a missing file.
    EXPECT_THROW(missing.Execute(), EAppExecError);
    EXPECT_EQ(missing.LastError(), ENOENT);

    QFile notExecutable(dir + "Rufsetup");
    ASSERT_TRUE(notExecutable.open(QIODevice::WriteOnly));
    notExecutable.close();
    TAppExec refused;
    refused.ExeName = notExecutable.fileName();
    // An empty file without execute permission gives EACCES.
    EXPECT_THROW(refused.Execute(), EAppExecError);
    EXPECT_EQ(refused.LastError(), EACCES);

    // A script that leaves a mark in the directory it was started in.
    QFile script(dir + "mark");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho \"$1\" > started\n");
    script.close();
    // Only the owner may read, write and run the script.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    TAppExec exec;
    exec.ExeName = script.fileName();
    exec.Parameters = {"ja"};
    // With ChangeDir set the script runs in ExePath, so its relative file "started" lands in dir.
    // Wait makes Execute return only after the script ends, so the mark can be read at once.
    exec.setExePath(dir);
    exec.ChangeDir = true;
    exec.Wait = true;
    exec.Execute();
    // A successful start leaves LastError at 0.
    EXPECT_EQ(exec.LastError(), 0);
    QFile mark(dir + "started");
    ASSERT_TRUE(mark.open(QIODevice::ReadOnly));
    EXPECT_EQ(mark.readAll(), "ja\n");
}
