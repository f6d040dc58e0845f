#pragma once
// The fixed names both programs share, and the paths below the installation directory. The paths are
// computed once from the running program's location (tests point them at a temporary tree).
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

// The program path the names are computed from; set before first use, or taken from the running
// program on first use.
void setProgramPath(const QString& fullPath);
QString ProgramPath();

QString InstallDir();   // directory of the program, with a trailing "/"
QString GreetingDir();  // InstallDir() + "Ansagen/"
QString TimeInfoDir();  // InstallDir() + "ZeitInfo/"
QString MessageDir();   // InstallDir() + "Nachrichten/"
QString SettingsDir();  // InstallDir() + "Einstellungen/"
QString HelpFile();     // the help pages beside the programs
QString ErrorLog();     // the program path with its extension replaced by "log", no dot
QString GeneralSettingsPath();
QString CallerDirectoryPath();
QString CapiTracePath();

// The error log of a program file: "/p/Rufwart" gives "/p/Rufwartlog", "C:\P\Rufwart.exe" gives
// "C:\P\Rufwartlog".
QString errorLogOf(const QString& programPath);

} // namespace ABConsts
