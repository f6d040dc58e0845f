#pragma once
// Another process that takes hold of something (a lock), says whether it could, and keeps it until it
// is killed: how a server in the middle of a call looks to the journal or to the next start.
#include <functional>
#include <sys/types.h>

class HoldingProcess {
public:
    // Forks; the child runs take and then waits to be killed.
    explicit HoldingProcess(const std::function<bool()>& take);
    ~HoldingProcess(); // kills it if still alive
    HoldingProcess(const HoldingProcess&) = delete;
    HoldingProcess& operator=(const HoldingProcess&) = delete;

    // Whether take succeeded in the child.
    bool holds() const { return m_holds; }
    // kill -9, and waits until it is gone.
    void kill();

private:
    pid_t m_pid = -1;
    bool m_holds = false;
};
