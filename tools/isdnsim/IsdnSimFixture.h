#pragma once
// Starts an isdnsim process for a test: a free port, its own application-id slot, a private folder for
// the transcript, the control socket and the WAVE files, and ~/.capi20rc pointing the real libcapi20
// at it. Places calls and waits for transcript lines. Reusable by every test that needs a line.
#include "Transcript.h"

#include <QList>
#include <QLocalSocket>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

namespace isdnsim {

using capictl::TranscriptLine;

class IsdnSimFixture {
public:
    struct Options {
        double speed = 10;       // line time runs this much faster than real time
        bool lockstep = false;   // line time waits for the test's client to answer (--lockstep)
        QString scenario;        // a scenario file, if any
        QStringList arguments;   // further options, e.g. {"--channels", "1"} or {"--options", "0x11"}
        bool writeCapiRc = true; // write $HOME/.capi20rc for this instance
    };

    IsdnSimFixture() = default;
    ~IsdnSimFixture();
    IsdnSimFixture(const IsdnSimFixture&) = delete;
    IsdnSimFixture& operator=(const IsdnSimFixture&) = delete;

    // Starts the simulator and waits until it listens. False with errorString() on failure.
    bool start(const Options& options);
    bool start() { return start(Options{}); }
    // Sends "quit" and waits for the process; kills it if it does not end.
    void stop();
    bool isRunning() const;
    QString errorString() const { return error_; }

    quint16 port() const { return port_; }
    qint64 processId() const { return process_ ? process_->processId() : 0; }
    int firstApplId() const { return firstAppl_; }
    int lastApplId() const { return lastAppl_; }
    QString folder() const { return dir_ ? dir_->path() : QString(); }
    QString transcriptPath() const { return folder() + QStringLiteral("/transcript.txt"); }
    QString controlPath() const { return folder() + QStringLiteral("/control"); }
    // WAVE file of what the application sent in call n (complete once the call's END line is there).
    QString wavePath(int call) const { return folder() + QStringLiteral("/call-%1.wav").arg(call); }

    // The library configuration for a simulator on port: "REMOTE fritzbox 127.0.0.1 <port>", quiet.
    static QString capiRcText(quint16 port);
    bool writeCapiRc(const QString& homeDir) const;

    // A control command; returns the reply line ("ok ..." or "error ...").
    QString command(const QString& line);
    // "call" with the given keys (e.g. "called=4711 calling=0301234 audio=/x.wav hangup=5s");
    // returns the call number, 0 on error.
    int placeCall(const QString& plan);
    bool hangup(int call, std::optional<quint16> reason = std::nullopt);
    bool pressKeys(int call, const QString& digits);

    // The transcript lines so far.
    QList<TranscriptLine> lines();
    // Waits for the first line at or after index from that matches; wall-clock timeout as a safety net.
    std::optional<TranscriptLine> waitFor(const std::function<bool(const TranscriptLine&)>& match,
                                          int timeoutMs = 10000, int from = 0, int* index = nullptr);
    // Waits for a line with this name whose fields have these values.
    std::optional<TranscriptLine> waitFor(const QString& name, const QMap<QString, QString>& fields = {},
                                          int timeoutMs = 10000);

private:
    void readTranscript();

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> process_;
    std::unique_ptr<QLocalSocket> control_;
    QString error_;
    quint16 port_ = 0;
    int firstAppl_ = 0;
    int lastAppl_ = 0;
    qint64 readOffset_ = 0;
    QByteArray partial_;
    QList<TranscriptLine> lines_;
};

} // namespace isdnsim
