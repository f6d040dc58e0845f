#pragma once
#include <QString>

namespace ProgramLocation {

// The full path of the running program (/proc/self/exe), with links resolved.
QString runningProgramPath();

} // namespace ProgramLocation
