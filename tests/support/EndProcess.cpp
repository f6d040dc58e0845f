#include "support/EndProcess.h"

#include <csignal>

bool endProcess(QProcess& process, int waitMs)
{
    // A process that is gone has no id: a signal to 0 would go to this whole process group.
    if (process.state() == QProcess::NotRunning) return false;
    ::kill(pid_t(process.processId()), SIGTERM);
    if (process.waitForFinished(waitMs)) return true;
    process.kill();
    process.waitForFinished(waitMs);
    return false;
}
