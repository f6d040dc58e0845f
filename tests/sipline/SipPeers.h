#pragma once
// SIP programs no one here wrote, started for a test on loopback only: a registrar and proxy
// (kamailio, user locations in memory, digest authentication against fixed passwords) and
// telephones (baresip without a sound card: a WAVE file as microphone, what it sends and hears
// dumped to WAVE files, driven over its TCP control socket). Each runs from a private temporary
// folder with free ports and is stopped with the fixture object.
#include "support/TestWave.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <vector>

namespace SipPeers {

// A port free on 127.0.0.1 for UDP and TCP at the moment of asking (and, with the neighbour, the one
// above it as well: a SIP stack may put TLS there).
quint16 freePort(bool withNeighbour = false);

class Registrar {
public:
    Registrar() = default;
    ~Registrar();
    Registrar(const Registrar&) = delete;
    Registrar& operator=(const Registrar&) = delete;

    // Starts kamailio on UDP and TCP 127.0.0.1:<free port>; users maps a user name to its password.
    // Waits until it listens. False with errorString() on failure.
    bool start(const QMap<QString, QString>& users);
    // Stops it and starts it again on the same port: every registration is forgotten.
    bool restart();
    void stop();
    bool isRunning() const;

    quint16 port() const { return port_; }
    QString hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    QString errorString() const { return error_; }
    // Everything kamailio logged so far (its log goes to standard error).
    QByteArray output();
    // Successful registrations of the user since the last start.
    int registrations(const QString& user);

private:
    bool launch();

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> process_;
    QMap<QString, QString> users_;
    quint16 port_ = 0;
    QByteArray output_;
    qsizetype launchedAt_ = 0; // where the output of the running instance begins
    QString error_;
};

class Phone {
public:
    struct Account {
        QString user = QStringLiteral("anrufer");
        QString password;          // needed when registering
        QString registrar;         // "127.0.0.1:port"; empty: no registration (calls only)
        bool autoAnswer = false;   // answer incoming calls at once
        QString codecs = QStringLiteral("PCMA,PCMU"); // offered in this order
        int maxCalls = 4;          // calls at once (a load caller places many)
        bool dumpAudio = true;     // write what is sent and heard (sentWave, heardWave)
    };

    Phone() = default;
    ~Phone();
    Phone(const Phone&) = delete;
    Phone& operator=(const Phone&) = delete;

    // Starts baresip with microphone as its audio source (8 kHz mono 16-bit WAVE; the call ends when
    // it has been played), connects to its control socket and, with a registrar, waits for the first
    // successful registration.
    bool start(const QString& microphone, const Account& account);
    void stop();
    QString errorString() const { return error_; }

    // Commands; true when baresip accepted them.
    bool dial(const QString& uri);
    bool sendKeys(const QString& digits); // RFC 4733 telephone-events, one key after another
    bool hangup();
    bool command(const QString& name, const QString& params = {});

    // The control socket's events so far ("CALL_ESTABLISHED", "CALL_CLOSED", "REGISTER_OK", ...).
    QList<QJsonObject> events();
    // Waits for an event of this type at or after index from; the time limit is a safety net.
    std::optional<QJsonObject> waitForEvent(const QString& type, int timeoutMs, int from = 0);
    // Successful registrations so far, as baresip reports them.
    int registrations();

    // What the phone sent and heard in its first call (files written by baresip; whole once the
    // call has ended).
    QString sentWave() const { return dump(QStringLiteral("enc")); }
    QString heardWave() const { return dump(QStringLiteral("dec")); }
    QByteArray output();

private:
    void readControl();
    QString dump(const QString& kind) const;

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> process_;
    std::unique_ptr<QTcpSocket> control_;
    QByteArray pending_;
    QList<QJsonObject> events_;
    QList<QJsonObject> responses_;
    int token_ = 0;
    QByteArray output_;
    QString error_;
};

// Samples of a WAVE file (8 kHz mono 16-bit, as the phones and the answering machine write them);
// empty when the file is not one. A file still being written is read up to its end, whatever its
// header states.
std::vector<qint16> readWave(const QString& path, bool growing = false);
using TestWave::writeWave;

// Where a stretch of the reference is found in the signal: the normalised cross-correlation of
// reference[from, from + length) against the signal at its best offset (1 is a perfect match up to
// gain; unrelated sounds stay far below 0.5). Offsets before searchFrom are not looked at, so that a
// signal still growing need be searched only where it grew.
struct Match {
    double coefficient = 0;
    qsizetype offset = -1; // in the signal
};
// Where the loudest stretch of the given length starts (in steps of 50 ms), -1 when the samples are
// shorter: a part of speech that is no pause.
qsizetype loudest(const std::vector<qint16>& samples, qsizetype length);

Match findInSignal(const std::vector<qint16>& signal, const std::vector<qint16>& reference, qsizetype from,
                   qsizetype length, qsizetype searchFrom = 0);

} // namespace SipPeers
