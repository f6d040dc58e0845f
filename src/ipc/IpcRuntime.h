#pragma once
// Where the sockets of both programs live and how one name is held by one process at a time. All
// sockets sit in one private directory per user, so no other user can reach them.
#include "platform/FileLock.h"

#include <QString>

namespace IpcRuntime {

// The private directory "rufwart-ipc" in $XDG_RUNTIME_DIR; without one, in the user's cache folder
// ($XDG_CACHE_HOME or ~/.cache), never under a name in a folder other users share.
// Created 0700 when missing. Empty when it cannot be made or is not ours alone (another owner, other
// permissions, a symbolic link): nothing is then opened there.
QString directory();

// A name as one path component: ASCII letters, digits, '-' and '_' kept, every other byte of its
// UTF-8 written as %XX, so no name can climb out of the directory or look like another kind of file.
QString encodeName(const QString& name);

// The longest path a Unix-domain socket address holds (without the terminating zero byte).
constexpr int MaxSocketPath = 107;

} // namespace IpcRuntime

// Holds a name for as long as it lives: an exclusive lock on "<socket path>+lock" that the kernel
// drops when the holder ends in any way, so a socket left by a killed holder is recognised as stale.
class NameLock {
public:
    explicit NameLock(const QString& socketPath);

    bool held() const { return m_lock.isLocked(); }
    bool heldElsewhere() const { return m_lock.heldElsewhere(); } // a live holder has the name

private:
    FileLock m_lock;
};
