#include "store/StoreRepair.h"

#include "audio/Alawwav.h"
#include "store/abNachricht.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {

constexpr qint64 bytesPerSecond = 16000; // 8 kHz, 16-bit mono, as recordings are written
constexpr qint64 lastMsOfDay = 86399999;   // a duration is a time of day

// One message; true when its ".MSG" was rewritten.
bool repairMessage(TNachricht& msg)
{
    if (!QFileInfo(msg.WavFile).isFile()) return false;
    const qint64 dataBytes = RepairRecording(msg.WavFile);
    if (dataBytes < 0) return false; // no recording of ours: not ours to change
    const QByteArray before = msg.toBytes();
    // The recording had begun: only a crash leaves its message without the flags set at its start.
    if (!msg.Aufgenommen) msg.Aufgenommen = msg.Neu = true;
    // The length is stored when the call ends; a message cut short still has the 0 of its start.
    if (msg.Dauer == QTime(0, 0) && dataBytes >= bytesPerSecond) {
        const qint64 ms = std::min(dataBytes * 1000 / bytesPerSecond, lastMsOfDay);
        msg.Dauer = QTime::fromMSecsSinceStartOfDay(int(ms));
    }
    return msg.toBytes() != before && msg.Save();
}

// A file is replaced by writing a temporary "<name>.XXXXXX" beside it and renaming that over it; a
// kill between the two leaves the temporary. The file it was to replace is still whole, and what the
// server was writing is what the repair makes of it again.
void removeUnfinishedReplacements(const QString& groupDir)
{
    const QDir dir(groupDir);
    const QStringList patterns = {QStringLiteral("AB*.MSG.??????"), QStringLiteral("AB*.WAV.??????"),
                                  QStringLiteral("AB*.TXT.??????")};
    for (const QString& name : dir.entryList(patterns, QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(dir.filePath(name));
}

} // namespace

namespace StoreRepair {

int repairCutRecordings(const QString& installDir)
{
    TNachricht msg(installDir);
    int repaired = 0;
    for (const QString& group : msg.ListGroups()) {
        removeUnfinishedReplacements(msg.MessageDir + group);
        for (const QString& name : msg.ListMessageFiles(group))
            if (msg.LoadFromGroup(group, name) && repairMessage(msg)) ++repaired;
    }
    return repaired;
}

} // namespace StoreRepair
