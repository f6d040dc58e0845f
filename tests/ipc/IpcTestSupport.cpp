/*
 * Runs the test peer program as a child process. Peer starts it and waits for its "ready" line,
 * while runPeer and runPeerAsNobody run it to its end and return its exit code. nobodyUnavailable
 * tells whether runPeerAsNobody can work here. Each wait is bounded by StartMs.
 */
#include "IpcTestSupport.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <unistd.h>

namespace {
constexpr int StartMs = 20000; // sanitizer builds start slowly on a busy machine
const QString peerPath = QStringLiteral(IPC_PEER_PATH);

// Gives -1 when the peer does not end in time or ends by a crash or signal, otherwise its exit
// code.
int finish(QProcess& process)
{
    if (!process.waitForFinished(StartMs) || process.exitStatus() != QProcess::NormalExit) return -1;
    return process.exitCode();
}
} // namespace

Peer::Peer(const QStringList& arguments) : m_process(std::make_unique<QProcess>())
{
    // stderr goes to the test's output, while stdout stays readable for the "ready" line.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(peerPath, arguments);
    if (!m_process->waitForStarted(StartMs)) return;
    // Waits until a whole line is there or the peer has ended; a timeout leaves m_started false.
    while (m_process->state() == QProcess::Running && !m_process->canReadLine())
        if (!m_process->waitForReadyRead(StartMs)) return;
    // Only the first line counts.
    m_started = m_process->readLine().trimmed() == "ready";
}

Peer::~Peer()
{
    killHard();
}

void Peer::killHard()
{
    if (m_process->state() == QProcess::NotRunning) return;
    m_process->kill(); // SIGKILL
    m_process->waitForFinished(StartMs);
}

int runPeer(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(peerPath, arguments);
    return finish(process);
}

QString nobodyUnavailable()
{
    // Switching to another user's ids needs root.
    if (geteuid() != 0) return QStringLiteral("only root can run a process as another user");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return QStringLiteral("no setpriv");
    return {};
}

int runPeerAsNobody(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // setpriv sets real and effective user and group ids to 65534 and drops supplementary groups
    // before it runs the peer.
    process.start(QStringLiteral("setpriv"),
                  QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", peerPath} + arguments);
    return finish(process);
}
