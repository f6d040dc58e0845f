#include "support/CallRun.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <unistd.h>

namespace CallRun {

namespace {

QStringList threadsOf(qint64 pid)
{
    const qint64 target = pid == 0 ? qint64(getpid()) : pid;
    return QDir(QStringLiteral("/proc/%1/task").arg(target)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

void pinProcess(qint64 pid, const cpu_set_t& cores)
{
    for (const QString& task : threadsOf(pid)) sched_setaffinity(pid_t(task.toInt()), sizeof cores, &cores);
}

} // namespace

double waitedSeconds(qint64 pid)
{
    qint64 ns = 0;
    const qint64 target = pid == 0 ? qint64(getpid()) : pid;
    for (const QString& task : threadsOf(target)) {
        QFile stat(QStringLiteral("/proc/%1/task/%2/schedstat").arg(target).arg(task));
        // Time on a core, time waiting for one, time slices.
        if (stat.open(QIODevice::ReadOnly)) ns += stat.readAll().split(' ').value(1).trimmed().toLongLong();
    }
    return double(ns) / 1e9;
}

void useHome(const QString& folder)
{
    for (const char* dir : {"home", "config", "runtime"}) QDir().mkpath(folder + '/' + dir);
    QFile::setPermissions(folder + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", (folder + "/home").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (folder + "/config").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (folder + "/runtime").toLocal8Bit());
}

void runEventsUntil(const std::function<bool()>& done, int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    QTimer look; // an event at least this often, to see the deadline
    look.start(20);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

CoreSplit::CoreSplit(qint64 alone, qint64 rest)
{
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
    if (m_active) pinProcess(0, m_before);
}

int capacity(int maxCalls, int finest, const std::function<bool(int)>& sustains)
{
    int good = 0;
    int bad = maxCalls + 1;
    for (int n = 8;; n = std::min(2 * n, maxCalls)) {
        if (!sustains(n)) {
            bad = n;
            break;
        }
        good = n;
        if (n == maxCalls) break;
    }
    while (bad - good > finest) {
        const int mid = (good + bad) / 2;
        (sustains(mid) ? good : bad) = mid;
    }
    return good;
}

} // namespace CallRun
