/*
 * Forks a child that runs take and reports the result as one byte through a pipe, then sleeps in
 * pause until kill sends it SIGKILL and reaps it.
 */
#include "support/HoldingProcess.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

HoldingProcess::HoldingProcess(const std::function<bool()>& take)
{
    int ready[2];
    if (pipe(ready) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
        const char held = take() ? 1 : 0;
        if (write(ready[1], &held, 1) != 1) _exit(1);
        for (;;) pause();
    }
    char held = 0;
    // A failed fork, a failed read or a zero byte all leave m_holds false; the read waits until
    // the child has run take.
    m_holds = m_pid > 0 && read(ready[0], &held, 1) == 1 && held == 1;
    close(ready[0]);
    close(ready[1]);
}

HoldingProcess::~HoldingProcess()
{
    kill();
}

void HoldingProcess::kill()
{
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}
