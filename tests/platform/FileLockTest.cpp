// The lock file of a name one process holds at a time: made for its owner alone, and never taken
// through a symbolic link someone put in its place.
#include "platform/FileLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>

namespace {

TEST(FileLock, APrivateLockFileIsMadeForItsOwnerAndNeverTakenThroughALink)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Rufwart.lock"), target = dir.filePath("elsewhere");
    const struct {
        const char* what;
        std::function<void()> prepare;
        bool locked, made; // made by the lock
        int error;
    } cases[] = {
        {"missing", [] {}, true, true, 0},
        {"left by an earlier run", [&] { QFile(path).open(QIODevice::WriteOnly); }, true, false, 0},
        {"a link to a missing file", [&] { QFile::link(target, path); }, false, false, ELOOP},
        {"a link to a file",
         [&] {
             QFile(target).open(QIODevice::WriteOnly);
             QFile::link(target, path);
         },
         false, false, ELOOP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path);
        QFile::remove(target);
        c.prepare();
        const bool targetExisted = QFileInfo::exists(target);
        FileLock lock;
        EXPECT_EQ(lock.tryLock(path, FileLock::Mode::Exclusive, FileLock::Create::Private), c.locked);
        EXPECT_EQ(lock.isLocked(), c.locked);
        EXPECT_EQ(lock.error(), c.error);
        EXPECT_FALSE(lock.heldElsewhere());
        EXPECT_EQ(QFileInfo::exists(target), targetExisted); // nothing made at the link's end
        if (c.made) {
            EXPECT_EQ(QFile::permissions(path) & 0x0077, 0) << "open to others";
        }
        // A second holder, in this process too, is told that the lock is taken.
        FileLock second;
        EXPECT_FALSE(second.tryLock(path, FileLock::Mode::Exclusive, FileLock::Create::Private));
        EXPECT_EQ(second.heldElsewhere(), c.locked);
    }
}

} // namespace
