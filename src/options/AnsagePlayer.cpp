#include "options/AnsagePlayer.h"

#include <QProcess>
#include <QStandardPaths>

std::unique_ptr<AnsagePlayer> AnsagePlayer::createDefault()
{
    return std::make_unique<AplayPlayer>();
}

AplayPlayer::AplayPlayer() = default;

AplayPlayer::~AplayPlayer()
{
    // The child processes go with this object; nobody listens for their end any more.
    m_process = nullptr;
}

bool AplayPlayer::play(const QString& file)
{
    stop();
    const QString player = QStandardPaths::findExecutable(QStringLiteral("aplay"));
    if (player.isEmpty()) return false;
    // One process per greeting: a stopped one may still be ending while the next starts.
    auto* process = new QProcess(this);
    const auto ended = [this, process] {
        process->deleteLater();
        if (process != m_process) return;
        m_process = nullptr;
        // aplay opens the device only once it runs, and gives up at once when another program has it.
        const bool refused = process->exitStatus() == QProcess::NormalExit && process->exitCode() != 0;
        if (refused && process->readAllStandardError().contains("busy")) emit busy();
        emit finished();
    };
    connect(process, &QProcess::finished, this, ended);
    connect(process, &QProcess::errorOccurred, this, [ended](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) ended();
    });
    m_process = process;
    process->start(player, {QStringLiteral("-q"), file});
    return true;
}

void AplayPlayer::stop()
{
    if (!m_process) return;
    QProcess* process = m_process;
    m_process = nullptr;
    process->kill(); // it deletes itself when it has ended
    emit finished();
}
