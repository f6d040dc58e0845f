#pragma once
// The programs' command line: --help and --version, answered before any window system is touched, so
// that both programs answer them on a machine without a display. Neither program takes arguments.
#include <QString>
#include <QStringList>
#include <optional>

namespace ProgramOptions {

// The project's version, as the build sets it.
QString version();

// Sets the application's name and version, then answers --help and --version on standard output.
// Returns the exit code when the program is to end now; nullopt when it is to run. Other options are
// left for the application object, which takes the window system's own (-platform, -display).
std::optional<int> handleEarly(int argc, char** argv, const QString& name, const QString& description);

// After the application object took its options: whatever is left is not ours. Says so on standard
// error and returns the exit code 2; nullopt when nothing is left.
std::optional<int> rejectRest(const QStringList& arguments);

} // namespace ProgramOptions
