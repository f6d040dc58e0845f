#pragma once
// A running call's hold on its message. While the call records, it holds a lock on the recording that
// ends with the call or with the server, however that ends; every other actor (another line's remote
// inquiry, the journal, an import) asks IsOwned and leaves such a message's files alone.
#include "platform/FileLock.h"

#include <QString>

class TMessageOwner {
public:
    // Holds the recording file (created empty when missing) before the recording is written into
    // it. False when it could not be held; the recording may go on, unprotected.
    bool Hold(const QString& wavFile);
    // Before the call itself removes the files, and at its end.
    void Release() { m_lock.unlock(); }
    bool Holds() const { return m_lock.isLocked(); }

    // Whether a running call holds the message whose ".MSG" file this is.
    static bool IsOwned(const QString& msgFile);

private:
    FileLock m_lock;
};

// Held by a remover while it deletes a message's files, so that a call cannot start recording into
// them meanwhile. Not taken (and nothing is to be removed) while a running call owns the message.
class TRemovalClaim {
public:
    explicit TRemovalClaim(const QString& msgFile);
    bool Granted() const { return m_granted; }

private:
    FileLock m_lock;
    bool m_granted = false;
};
