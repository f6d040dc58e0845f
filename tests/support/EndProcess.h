#pragma once
// Ending a program a test started as a service manager ends it.
#include <QProcess>

// SIGTERM, then SIGKILL when it has not ended within waitMs (and as long again for that). True only
// when it ended on SIGTERM: false when it was not running or had to be killed.
bool endProcess(QProcess& process, int waitMs);
