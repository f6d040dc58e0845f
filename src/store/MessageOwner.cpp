#include "store/MessageOwner.h"

namespace {

// The server records into "<base>.WAV" beside the ".MSG"; that file carries the lock.
QString recordingOf(const QString& msgFile)
{
    const qsizetype nameStart = msgFile.lastIndexOf('/') + 1;
    const qsizetype dot = msgFile.lastIndexOf('.');
    return (dot >= nameStart ? msgFile.first(dot) : msgFile) + QStringLiteral(".WAV");
}

} // namespace

bool TMessageOwner::Hold(const QString& wavFile)
{
    return m_lock.tryLock(wavFile, FileLock::Mode::Exclusive, FileLock::Create::Yes);
}

bool TMessageOwner::IsOwned(const QString& msgFile)
{
    return !msgFile.isEmpty() && FileLock::isLockedExclusively(recordingOf(msgFile));
}

TRemovalClaim::TRemovalClaim(const QString& msgFile)
{
    if (msgFile.isEmpty()) return;
    const QString wav = recordingOf(msgFile);
    // Without a recording there is nothing a call could be holding.
    // Without a recording, or with one this user cannot read, there is nothing a call could hold.
    m_granted = m_lock.tryLock(wav, FileLock::Mode::Shared) || !FileLock::isLockedExclusively(wav);
}
