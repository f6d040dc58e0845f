#pragma once
// Starts the Rufleitung program for a test with an INI of the test's making in a private folder,
// waits for its READY line and points ~/.capi20rc (the test's own HOME) at its CAPI port.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

class RufleitungProcess {
public:
    ~RufleitungProcess();
    // ini: the file's text; "%SIP%" in it is replaced by a free UDP port for Konto1's Lokal.
    bool start(const QString& ini, QString* error);
    void terminate(); // SIGTERM and wait
    quint16 capiPort() const { return capiPort_; }
    quint16 sipPort() const { return sipPort_; }
    QString folder() const { return dir_ ? dir_->path() : QString(); }
    QString errorOutput() const; // standard error so far
    bool waitForError(const QString& text, int timeoutMs);
    QProcess& process() { return *process_; }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> process_;
    quint16 capiPort_ = 0;
    quint16 sipPort_ = 0;
};

// A UDP port nobody uses right now on 127.0.0.1.
quint16 freeUdpPort();
