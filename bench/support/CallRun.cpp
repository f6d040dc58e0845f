/*
 * Helpers for the call benchmarks: per-thread scheduler and CPU figures read from /proc, pinning
 * of threads to cores, a private home for the run, and a search for the largest call count that
 * holds. A pid of 0 stands for this process in each of them. threadsOf supplies the thread ids
 * that pinning and waiting time walk. CoreSplit pins in its constructor and gives this process its
 * earlier cores back in its destructor. runBenchmarks sets up the home before the QCoreApplication
 * and the benchmark library start.
 */
#include "support/CallRun.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <sys/resource.h>
#include <unistd.h>

namespace CallRun {

namespace {

QStringList threadsOf(qint64 pid)
{
    // Thread ids are the names of the /proc/<pid>/task directories; a process that has ended gives
    // an empty list.
    const qint64 target = pid == 0 ? qint64(getpid()) : pid;
    return QDir(QStringLiteral("/proc/%1/task").arg(target)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

void pinProcess(qint64 pid, const cpu_set_t& cores)
{
    // sched_setaffinity acts on one thread at a time, hence one call per task; its result is not
    // checked.
    for (const QString& task : threadsOf(pid)) sched_setaffinity(pid_t(task.toInt()), sizeof cores, &cores);
}

} // namespace

double waitedSeconds(qint64 pid)
{
    qint64 ns = 0;
    const qint64 target = pid == 0 ? qint64(getpid()) : pid;
    for (const QString& task : threadsOf(target)) {
        // The second schedstat field is the time ready but waiting, in nanoseconds; a missing
        // field reads as 0 through value's default.
        QFile stat(QStringLiteral("/proc/%1/task/%2/schedstat").arg(target).arg(task));
        // Time on a core, time waiting for one, time slices.
        if (stat.open(QIODevice::ReadOnly)) ns += stat.readAll().split(' ').value(1).trimmed().toLongLong();
    }
    return double(ns) / 1e9;
}

double cpuSeconds(qint64 pid)
{
    // For this process getrusage(RUSAGE_SELF) already sums all threads.
    if (pid == 0) {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // Seconds and microseconds are summed apart: 1 s 600,000 µs user plus 500,000 µs system
        // gives 1 + 1.1 = 2.1.
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Counting from the state field, indices 11 and 12 are utime and stime, in clock ticks.
    if (fields.size() < 13) return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

double msPerCallSecond(double cpu, double callSeconds)
{
    // For example 0.5 s of CPU over 100 call-seconds gives 5 ms per call-second.
    return callSeconds > 0 ? 1000 * cpu / callSeconds : 0.0;
}

void reportCalls(benchmark::State& state, double callSeconds, double cpu, bool complete)
{
    state.counters["call_s"] = callSeconds;
    state.counters["cpu_ms_per_call_s"] = msPerCallSecond(cpu, callSeconds);
    // The counters are set even when the run is marked failed.
    if (!complete) state.SkipWithError("not every call ran to its end");
}

int runBenchmarks(int argc, char** argv)
{
    // The X's become random characters; the folder is removed when home goes out of scope after
    // the run.
    QTemporaryDir home(QDir::tempPath() + "/rufbench-XXXXXX");
    // Must come before QCoreApplication and the benchmarks, so that everything started later reads
    // the private environment.
    useHome(home.path());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

void useHome(const QString& folder)
{
    for (const char* dir : {"home", "config", "runtime"}) QDir().mkpath(folder + '/' + dir);
    // The runtime folder is owner-only, as the XDG rules require of XDG_RUNTIME_DIR.
    QFile::setPermissions(folder + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", (folder + "/home").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (folder + "/config").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (folder + "/runtime").toLocal8Bit());
}

void runEventsUntil(const std::function<bool()>& done, int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    QTimer look; // an event at least this often, to see the deadline
    // Wakes WaitForMoreEvents every 20 ms, so the deadline and done are checked even when nothing
    // else happens.
    look.start(20);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

CoreSplit::CoreSplit(qint64 alone, qint64 rest)
{
    // Only with more than one allowed core; otherwise nothing is pinned and the destructor does
    // nothing.
    m_active = sched_getaffinity(0, sizeof m_before, &m_before) == 0 && CPU_COUNT(&m_before) > 1;
    if (!m_active) return;
    int core = 0;
    while (!CPU_ISSET(core, &m_before)) ++core;
    cpu_set_t one, others = m_before;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    CPU_CLR(core, &others);
    pinProcess(alone, one);
    pinProcess(rest, others);
}

CoreSplit::~CoreSplit()
{
    // Only this process gets its cores back; the other process keeps its pinning.
    if (m_active) pinProcess(0, m_before);
}

int capacity(int maxCalls, int finest, const std::function<bool(int)>& sustains)
{
    int good = 0;
    // One above maxCalls, so that when every doubling holds the answer is maxCalls itself.
    int bad = maxCalls + 1;
    // Doubling capped at maxCalls: with maxCalls 100 the counts tried are 8, 16, 32, 64, 100.
    for (int n = 8;; n = std::min(2 * n, maxCalls)) {
        if (!sustains(n)) {
            bad = n;
            break;
        }
        good = n;
        if (n == maxCalls) break;
    }
    // Bisection between the last count that held and the first that failed: with good 64, bad 128
    // and finest 16 it tries 96, then 80 or 112, and stops once the gap is at most 16.
    while (bad - good > finest) {
        const int mid = (good + bad) / 2;
        (sustains(mid) ? good : bad) = mid;
    }
    return good;
}

} // namespace CallRun
