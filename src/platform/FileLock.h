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

    FileLock() = default;
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Locks the file without waiting, creating it when create is set and it is missing (an existing
    // file is not truncated). False, holding nothing, when another holder's lock is in the way or the
    // file cannot be opened. After success the path names the locked file: one removed or replaced
    // while the lock was being taken is looked up again.
    bool tryLock(const QString& path, Mode mode, bool create = false);
    // As tryLock, but waits up to timeoutMs for another holder to let go. Never waits for a file that
    // cannot be opened.
    bool lockWithin(const QString& path, Mode mode, int timeoutMs, bool create = false);
    void unlock();
    bool isLocked() const { return m_fd >= 0; }

    // Whether some holder keeps the file locked exclusively now. False when the file is missing or
    // cannot be read.
    static bool isLockedExclusively(const QString& path);

private:
    bool lockOnce(const QString& path, Mode mode, bool create, bool& busy);

    int m_fd = -1;
};
