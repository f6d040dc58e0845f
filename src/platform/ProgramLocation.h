#pragma once
#include <QString>

namespace ProgramLocation {

// The full path of the running program (/proc/self/exe), with links resolved.
QString runningProgramPath();

// The user's own data directory for a program of this name: $XDG_DATA_HOME/name, by default
// ~/.local/share/name. Not created here.
QString userDataDirectory(const QString& name);

} // namespace ProgramLocation
