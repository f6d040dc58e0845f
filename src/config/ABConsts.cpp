#include "config/ABConsts.h"

#include "platform/ProgramLocation.h"

#include <QFileInfo>
#include <QMutex>

namespace {
QMutex mutex;
QString programPath;
} // namespace

namespace ABConsts {

void setProgramPath(const QString& fullPath)
{
    QMutexLocker lock(&mutex);
    programPath = fullPath;
}

QString ProgramPath()
{
    QMutexLocker lock(&mutex);
    if (programPath.isEmpty()) programPath = ProgramLocation::runningProgramPath();
    return programPath;
}

QString InstallDir()
{
    return QFileInfo(ProgramPath()).absolutePath() + '/';
}

QString GreetingDir() { return InstallDir() + "Ansagen/"; }
QString TimeInfoDir() { return InstallDir() + "ZeitInfo/"; }
QString MessageDir() { return InstallDir() + "Nachrichten/"; }
QString SettingsDir() { return InstallDir() + "Einstellungen/"; }
QString HelpFile() { return InstallDir() + "help/index.html"; }
QString ErrorLog() { return errorLogOf(ProgramPath()); }
QString GeneralSettingsPath() { return InstallDir() + GeneralSettingsFile; }
QString CallerDirectoryPath() { return InstallDir() + CallerDirectoryFile; }
QString CapiTracePath() { return InstallDir() + CapiTraceFile; }

QString errorLogOf(const QString& path)
{
    qsizetype nameStart = qMax(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1;
    qsizetype dot = path.lastIndexOf('.');
    QString stem = dot >= nameStart ? path.left(dot) : path;
    return stem + "log";
}

} // namespace ABConsts
