#pragma once
// The fixed names both programs share, and the paths below the installation directory. The paths are
// computed once from the running program's location (tests point them at a temporary tree).
//
// The installation directory is where the programs keep their data: the program's own directory,
// unless that directory is a shared installation (a package in /usr, read-only to its users). There
// the marker file SharedInstallationMarker lies beside the programs, and each user's data live in
// $XDG_DATA_HOME/Rufwart/ instead, seeded from the installed greetings and time recordings.
#include <QString>

namespace ABConsts {

inline const QString ServerProgramFile = QStringLiteral("Rufwart");
inline const QString JournalProgramFile = QStringLiteral("Rufbuch");
inline const QString ConfigProgramFile = QStringLiteral("Rufsetup");
inline const QString ServerProfileName = QStringLiteral("Rufwart.ini");
inline const QString GeneralSettingsFile = QStringLiteral("Einstellungen/Allgemein.ini");
inline const QString CallerDirectoryFile = QStringLiteral("Einstellungen/Anrufer.Dat");
inline const QString CapiTraceFile = QStringLiteral("ab25log.txt");
inline const QString ConfigurationKey = QStringLiteral("Software\\Brelo\\Zerizevizudirazo\\2.0");
inline const QString JournalKey = QStringLiteral("Software\\Brelo\\Zerizevizudirazo\\Journal");
inline const QString WindowLayoutKey = QStringLiteral("Software\\Brelo\\Zerizevizudirazo\\OutFit");
inline const QString ServerName = QStringLiteral("Rufwart");
inline const QString JournalName = QStringLiteral("Rufbuch");
inline const QString ConfigProgramName = QStringLiteral("Rufsetup");
inline const QString SharedInstallationMarker = QStringLiteral("shared-installation");
inline const QString HelpIndexFile = QStringLiteral("help/index.html"); // below the programs' directory

// The program path the names are computed from; set before first use, or taken from the running
// program on first use.
void setProgramPath(const QString& fullPath);
QString ProgramPath();

QString ProgramDir();   // directory of the program, with a trailing "/": the programs and help pages
QString InstallDir();   // installDirOf(ProgramDir())
QString GreetingDir();  // InstallDir() + "Ansagen/"
QString TimeInfoDir();  // InstallDir() + "ZeitInfo/"
QString MessageDir();   // InstallDir() + "Nachrichten/"
QString SettingsDir();  // InstallDir() + "Einstellungen/"
QString HelpFile();     // the help pages' index, beside the programs
QString ErrorLog();     // the program path with its extension replaced by "log", no dot
QString GeneralSettingsPath();
QString CallerDirectoryPath();
QString CapiTracePath();

// Where the programs in programDir keep their data, with a trailing "/": programDir itself, or for a
// shared installation the user's data directory.
QString installDirOf(const QString& programDir);
// A shared installation's greetings and time recordings, copied into the user's data directory where
// missing, so that the user may replace a greeting by telephone. Files already there are kept.
// Nothing to do (true) when the program's directory is the installation directory.
bool SeedInstallDir();

// The error log of a program file: "/p/Rufwart" gives "/p/Rufwartlog", "C:\P\Rufwart.exe" gives
// "C:\P\Rufwartlog".
QString errorLogOf(const QString& programPath);

} // namespace ABConsts
