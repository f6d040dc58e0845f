#pragma once
// An advisory lock on a file that lasts while its holder keeps it and ends with the holding process,
// however that ends (a kill leaves nothing behind). Other processes and other FileLock objects of the
// same process see it. Taking or testing one costs a few system calls; holding it costs nothing.
#include <QString>

class FileLock {
public:
    enum class Mode {
        Exclusive, // one holder; opens the file for writing
        Shared,    // many holders, none while one holds it exclusively; opens it for reading
    };
    // What happens when the file is missing.
    enum class Create {
        Never,   // nothing to lock
        Yes,     // made with the user's umask (an existing file is not truncated)
        Private, // made 0600; never opened through a symbolic link, for a lock file of its own
    };

    FileLock() = default;
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Locks the file without waiting. False, holding nothing, when another holder's lock is in the
    // way or the file cannot be opened. After success the path names the locked file: one removed or
    // replaced while the lock was being taken is looked up again.
    bool tryLock(const QString& path, Mode mode, Create create = Create::Never);
    // As tryLock, but waits up to timeoutMs for another holder to let go. Never waits for a file that
    // cannot be opened.
    bool lockWithin(const QString& path, Mode mode, int timeoutMs, Create create = Create::Never);
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    // Why the last attempt failed: a live holder has the lock, or the errno of the failure (0 when
    // the lock is held).
    bool heldElsewhere() const { return m_heldElsewhere; }
    int error() const { return m_error; }

    // Whether some holder keeps the file locked exclusively now. False when the file is missing or
    // cannot be read.
    static bool isLockedExclusively(const QString& path);

private:
    bool lockOnce(const QString& path, Mode mode, Create create);

    int m_fd = -1;
    bool m_heldElsewhere = false;
    int m_error = 0;
};
