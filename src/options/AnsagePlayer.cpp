#include "options/AnsagePlayer.h"

#include <QProcess>
#include <QStandardPaths>

std::unique_ptr<AnsagePlayer> AnsagePlayer::createDefault()
{
    return std::make_unique<AplayPlayer>();
}

AplayPlayer::AplayPlayer()
    : m_process(new QProcess(this))
{
    connect(m_process, &QProcess::finished, this, &AnsagePlayer::finished);
}

AplayPlayer::~AplayPlayer()
{
    m_process->disconnect(this);
    stop();
}

bool AplayPlayer::play(const QString& file)
{
    stop();
    const QString player = QStandardPaths::findExecutable(QStringLiteral("aplay"));
    if (player.isEmpty()) return false;
    m_process->start(player, {QStringLiteral("-q"), file});
    return m_process->waitForStarted(2000);
}

void AplayPlayer::stop()
{
    if (m_process->state() == QProcess::NotRunning) return;
    m_process->kill();
    m_process->waitForFinished(2000);
}
