#pragma once
// The program launcher: starts the journal or the configuration program by file name.
#include <QString>
#include <QStringList>
#include <stdexcept>

class EAppExecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TAppExec {
public:
    enum class TWindowState { Normal, Minimized, Maximized };

    QString ExeName;
    QStringList Parameters;
    bool ChangeDir = false; // change into ExePath before starting
    bool Wait = false;      // wait until the started program has ended
    TWindowState WindowState = TWindowState::Normal;

    QString ExePath() const { return m_exePath; }
    // A trailing "/" is dropped unless the path is the root.
    void setExePath(const QString& path);
    int LastError() const { return m_lastError; }

    // The command line: ExeName and the parameters, each separated by one blank.
    QString CommandLine() const;
    // Starts the program; raises EAppExecError (LastError set) when it cannot be started.
    void Execute();

private:
    QString m_exePath;
    int m_lastError = 0;
};
