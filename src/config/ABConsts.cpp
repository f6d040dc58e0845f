/*
 * Works out the programs' data paths from one program path, held in a mutex-guarded global that
 * setProgramPath fills or ProgramPath fills lazily from the running program. Each directory
 * function calls ProgramPath anew, so its result follows the current value. InstallDir chooses
 * between the program's directory and, when the marker file lies beside the program, the user's
 * data directory. SeedInstallDir then copies the bundled folders into that user directory.
 */
#include "config/ABConsts.h"

#include "platform/ProgramLocation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

namespace {
// Guards programPath, so a lazy fill in ProgramPath cannot race a setProgramPath call from another
// thread.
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
    // The lazy fill runs under the lock, and a later setProgramPath still replaces it; an empty
    // result from runningProgramPath is tried again on the next call.
    if (programPath.isEmpty()) programPath = ProgramLocation::runningProgramPath();
    return programPath;
}

QString ProgramDir()
{
    return QFileInfo(ProgramPath()).absolutePath() + '/';
}

QString installDirOf(const QString& programDir)
{
    QString dir = programDir;
    if (!dir.endsWith('/')) dir += '/';
    // Example: "/usr/bin" becomes "/usr/bin/", and without a file "/usr/bin/shared-installation"
    // that is the answer.
    if (!QFileInfo::exists(dir + SharedInstallationMarker)) return dir;
    return ProgramLocation::userDataDirectory(ServerName) + '/';
}

QString InstallDir()
{
    return installDirOf(ProgramDir());
}

QString GreetingDir() { return InstallDir() + "Ansagen/"; }
QString TimeInfoDir() { return InstallDir() + "ZeitInfo/"; }
QString MessageDir() { return InstallDir() + "Nachrichten/"; }
QString SettingsDir() { return InstallDir() + "Einstellungen/"; }
QString HelpFile() { return ProgramDir() + HelpIndexFile; }
// Beside the data, which for a shared installation are not beside the program.
QString ErrorLog() { return InstallDir() + errorLogOf(QFileInfo(ProgramPath()).fileName()); }
QString GeneralSettingsPath() { return InstallDir() + GeneralSettingsFile; }
QString CallerDirectoryPath() { return InstallDir() + CallerDirectoryFile; }
QString CapiTracePath() { return InstallDir() + CapiTraceFile; }

bool SeedInstallDir()
{
    const QString from = ProgramDir();
    const QString to = InstallDir();
    // When both are the same directory, the files would only be copied onto themselves.
    if (to == from) return true;
    bool ok = true;
    for (const QString& folder : {QStringLiteral("Ansagen"), QStringLiteral("ZeitInfo")}) {
        const QDir source(from + folder);
        // A failed mkpath is recorded, but the loop goes on; the copies into that folder then fail
        // and also leave ok false.
        if (!QDir().mkpath(to + folder)) ok = false;
        for (const QString& name : source.entryList(QDir::Files)) {
            const QString target = to + folder + '/' + name;
            // Existing files are skipped, so greetings the user has recorded survive a second
            // seeding.
            if (QFileInfo::exists(target)) continue;
            // Copied files take the installed files' read-only permissions: make them the user's.
            if (!QFile::copy(source.filePath(name), target) ||
                !QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup))
                ok = false;
        }
    }
    return ok;
}

QString errorLogOf(const QString& path)
{
    // A dot in a directory name does not count: for "/a.b/prog" the dot lies before nameStart, so
    // the stem is the whole path, giving "/a.b/proglog"; left(dot) drops the dot itself.
    qsizetype nameStart = qMax(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1;
    qsizetype dot = path.lastIndexOf('.');
    QString stem = dot >= nameStart ? path.left(dot) : path;
    return stem + "log";
}

} // namespace ABConsts
