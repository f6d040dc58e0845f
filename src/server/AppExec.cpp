#include "server/AppExec.h"

#include <QFileInfo>
#include <QProcess>
#include <cerrno>

void TAppExec::setExePath(const QString& path)
{
    m_exePath = path;
    while (m_exePath.size() > 1 && m_exePath.endsWith(QLatin1Char('/'))) m_exePath.chop(1);
}

QString TAppExec::CommandLine() const
{
    return (QStringList{ExeName} + Parameters).join(QLatin1Char(' '));
}

void TAppExec::Execute()
{
    m_lastError = 0;
    const QString workingDir = ChangeDir ? m_exePath : QString();
    // A window state means nothing to a program started here; the desktop places its windows.
    QProcess process;
    process.setProgram(ExeName);
    process.setArguments(Parameters);
    process.setWorkingDirectory(workingDir);
    // A program named by its path is checked here, so that the error says why; a bare name is left
    // to the search of PATH.
    if (ExeName.contains(QLatin1Char('/')) && !QFileInfo(ExeName).isExecutable()) {
        m_lastError = QFileInfo::exists(ExeName) ? EACCES : ENOENT;
        throw EAppExecError(CommandLine().toStdString());
    }
    if (Wait) {
        process.start();
        if (!process.waitForStarted(-1)) {
            m_lastError = ENOEXEC;
            throw EAppExecError(CommandLine().toStdString());
        }
        process.waitForFinished(-1);
        return;
    }
    if (!process.startDetached()) {
        m_lastError = ENOEXEC;
        throw EAppExecError(CommandLine().toStdString());
    }
}
