#pragma once
// What a server killed in the middle of a call leaves in the store, put right at its next start: the
// message stays, marked recorded and new, its duration taken from the samples that reached the disk,
// and its recording's header describes them all.
#include <QString>

namespace StoreRepair {

// Every message of every group below the installation directory; the number of ".MSG" files rewritten.
// Run before calls are taken: a recording in progress would look cut short.
int repairCutRecordings(const QString& installDir);

} // namespace StoreRepair
