#pragma once
// What the call benchmarks share: a private home for the line's ~/.capi20rc, running the event loop
// until a condition holds, the CPU time of a process, the cores split between a measured process and
// the rest, the figures every call run reports, and the search for the most calls a line carries.
#include <QString>
#include <QtGlobal>
#include <benchmark/benchmark.h>
#include <functional>
#include <sched.h>

namespace CallRun {

// The benchmarks' main: runs those chosen on the command line with a private home, so that the
// line's ~/.capi20rc never reaches the user's.
int runBenchmarks(int argc, char** argv);

// Points HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR into folder, so that nothing reaches the user's.
void useHome(const QString& folder);

// Sleeps between events rather than polling: the waiting costs no CPU time that the calls would miss
// or that would count as theirs.
void runEventsUntil(const std::function<bool()>& done, int milliseconds);

// Seconds the threads of a process have been ready to run but waiting for a core (0 if unknown).
double waitedSeconds(qint64 pid);

// User and system time of a process, all its threads (0 stands for this process; 0 if unknown).
double cpuSeconds(qint64 pid);

// Milliseconds of CPU time per second of connected call (0 without any call time).
double msPerCallSecond(double cpu, double callSeconds);

// The counters every call run reports: its call time and the CPU time per call-second; the run
// counts as failed unless every call ran to its end.
void reportCalls(benchmark::State& state, double callSeconds, double cpu, bool complete);

// Every thread of process alone on the first core, every thread of process rest on the others
// (0 stands for this process); threads started later inherit. This process's cores are given back
// at the end. Nothing happens on a single core.
class CoreSplit {
public:
    CoreSplit(qint64 alone, qint64 rest);
    ~CoreSplit();
    CoreSplit(const CoreSplit&) = delete;
    CoreSplit& operator=(const CoreSplit&) = delete;

private:
    cpu_set_t m_before{};
    bool m_active = false;
};

// The most calls for which sustains holds: doubling from 8 to the first count that fails (at most
// maxCalls), then halving the gap down to finest. 0 when not even 8 are sustained.
int capacity(int maxCalls, int finest, const std::function<bool(int)>& sustains);

} // namespace CallRun
