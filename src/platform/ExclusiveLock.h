#pragma once
// An advisory lock on a file, held by one process at a time. The kernel drops it when the holder ends
// in any way, so a lock left by a killed program is never in the way.
#include <QString>

class ExclusiveLock {
public:
    // Tries once, without waiting; the file is created 0600 when missing (never through a symlink).
    explicit ExclusiveLock(const QString& path);
    ~ExclusiveLock();
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

    bool held() const { return m_fd >= 0; }
    bool heldElsewhere() const { return m_busy; } // a live holder has the lock
    int error() const { return m_error; }          // errno of a failed attempt, 0 when held

private:
    int m_fd = -1;
    bool m_busy = false;
    int m_error = 0;
};
