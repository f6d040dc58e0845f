#include "platform/ProgramLocation.h"

#include <QFileInfo>

namespace ProgramLocation {

QString runningProgramPath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

} // namespace ProgramLocation
