#include "platform/SystemSound.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

// aplay plays on the default ALSA device and ends by itself; a detached process keeps a slow or
// missing sound device from ever touching the caller's thread.
class AlsaPlayer final : public SystemSound {
public:
    void playAsync(const QString& file) override
    {
        if (!QFileInfo(file).isFile()) return;
        const QString player = QStandardPaths::findExecutable(QStringLiteral("aplay"));
        if (player.isEmpty()) return;
        QProcess::startDetached(player, {QStringLiteral("-q"), file});
    }
};

AlsaPlayer alsa;
SystemSound* current = nullptr;

} // namespace

SystemSound& SystemSound::instance()
{
    return current ? *current : alsa;
}

void SystemSound::setInstance(SystemSound* player)
{
    current = player;
}
