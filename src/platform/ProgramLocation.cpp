/*
 * Finds the running program through /proc, and a named program's per-user data directory through
 * Qt's standard paths.
 */
#include "platform/ProgramLocation.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace ProgramLocation {

QString runningProgramPath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString userDataDirectory(const QString& name)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + '/' + name;
}

} // namespace ProgramLocation
