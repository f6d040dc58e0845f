#pragma once
// Application ids for one simulator instance. The library keeps ids in a table shared by every process
// on the host, so simulators running at the same time must hand out different ids: "auto" claims one
// of 63 slots of 16 ids by a lock file that lives as long as the instance.
#include <QLockFile>
#include <QString>
#include <memory>

namespace capictl {

class ApplIdRange {
public:
    static constexpr int SlotSize = 16;
    static constexpr int Slots = 63; // 1..1008; the library refuses ids above 1023

    // "auto" or "FIRST-LAST" (1..1023).
    bool claim(const QString& range, QString* error);
    int first() const { return first_; }
    int last() const { return last_; }

private:
    int first_ = 1;
    int last_ = 1023;
    std::unique_ptr<QLockFile> lock_;
};

// Where the slot locks live: $ISDNSIM_LOCK_DIR, else "isdnsim-appl" in the temporary directory.
QString applLockDir();

} // namespace capictl
