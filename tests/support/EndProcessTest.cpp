// Ending a started program: on SIGTERM, by SIGKILL when it ignores that, and nothing at all for a
// program that is gone (whose id is then 0: a signal to it would reach this test's process group).
#include "support/EndProcess.h"

#include <gtest/gtest.h>

TEST(EndProcess, EndsOnTermKillsWhatIgnoresItAndLeavesAnEndedOneAlone)
{
    const struct {
        const char* what;
        QString script; // for sh -c, saying "ready" once set up; empty: never started
        bool waitForEnd; // the program has ended before endProcess
        bool endedOnTerm;
    } cases[] = {
        {"ends on SIGTERM", "echo ready; exec sleep 30", false, true},
        {"ignores SIGTERM", "trap '' TERM; echo ready; exec sleep 30", false, false},
        {"already ended", "echo ready", true, false},
        {"never started", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess process;
        if (!c.script.isEmpty()) {
            process.start("sh", {"-c", c.script});
            ASSERT_TRUE(process.waitForStarted());
            ASSERT_TRUE(process.waitForReadyRead());
            if (c.waitForEnd) {
                ASSERT_TRUE(process.waitForFinished());
            }
        }
        EXPECT_EQ(endProcess(process, 1000), c.endedOnTerm);
        EXPECT_EQ(process.state(), QProcess::NotRunning);
    }
}
