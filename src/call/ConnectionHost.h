#pragma once
// What a call connection needs of the server that owns it. The server program implements it; tests
// use a double that records the calls, and what runs connections without a server the quiet host.
#include <QByteArray>
#include <QList>
#include <QString>

class TfrmConnection;
class TNachricht;

class ConnectionHost {
public:
    virtual ~ConnectionHost() = default;

    // Every call connection of the server, this one included (the duplicate test looks at the others).
    virtual QList<TfrmConnection*> Connections() const = 0;
    // The tray icon and tooltip follow the calls and the new messages.
    virtual void RefreshTray() = 0;
    // An exchange notice to the program named target (the server's own name or the journal's).
    virtual void SendExchangeMessage(const QString& target, const QString& command, const QString& group) = 0;
    // As the tray's "Journal" entry, but a failure is logged and shown without waiting.
    virtual void StartJournal() = 0;
    // Mails a notice of the message; with attach, its recording goes along. Returns at once.
    virtual void SendMailNotice(const QString& mailTo, const TNachricht& message, bool attach) = 0;
    // Hands the sound card to the connection, or takes it from every call (null).
    virtual void SetMonitoring(TfrmConnection* connection) = 0;
    // Unsigned 8-bit samples at 8 kHz for the loudspeaker of a monitored call.
    virtual void WriteSoundOutput(const QByteArray& samples) = 0;
};

// A host that takes every notice and does nothing with it; the connections it names are those listed.
class QuietConnectionHost : public ConnectionHost {
public:
    QList<TfrmConnection*> connections;

    QList<TfrmConnection*> Connections() const override { return connections; }
    void RefreshTray() override {}
    void SendExchangeMessage(const QString&, const QString&, const QString&) override {}
    void StartJournal() override {}
    void SendMailNotice(const QString&, const TNachricht&, bool) override {}
    void SetMonitoring(TfrmConnection*) override {}
    void WriteSoundOutput(const QByteArray&) override {}
};
