#include "ApplIdRange.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace capictl {

QString applLockDir()
{
    const QString configured = qEnvironmentVariable("ISDNSIM_LOCK_DIR");
    return configured.isEmpty() ? QDir::tempPath() + QStringLiteral("/isdnsim-appl") : configured;
}

bool ApplIdRange::claim(const QString& range, QString* error)
{
    if (range != QLatin1String("auto")) {
        const auto match = QRegularExpression(QStringLiteral("^(\\d{1,4})-(\\d{1,4})$")).match(range);
        const int first = match.captured(1).toInt();
        const int last = match.captured(2).toInt();
        if (!match.hasMatch() || first < 1 || last > 1023 || first > last) {
            if (error) *error = QStringLiteral("application ids must be \"auto\" or FIRST-LAST within 1-1023");
            return false;
        }
        first_ = first;
        last_ = last;
        return true;
    }
    const QString dir = applLockDir();
    QDir().mkpath(dir);
    // Start at a random slot, so that ids of a crashed run are not the first ones handed out again.
    const int start = QRandomGenerator::global()->bounded(Slots);
    for (int i = 0; i < Slots; ++i) {
        const int slot = (start + i) % Slots;
        auto lock = std::make_unique<QLockFile>(QStringLiteral("%1/slot-%2.lock").arg(dir).arg(slot));
        lock->setStaleLockTime(0); // a lock is stale only when its process is gone
        if (!lock->tryLock(0)) continue;
        lock_ = std::move(lock);
        first_ = slot * SlotSize + 1;
        last_ = first_ + SlotSize - 1;
        return true;
    }
    if (error) *error = QStringLiteral("all application id slots in %1 are taken").arg(dir);
    return false;
}

} // namespace capictl
