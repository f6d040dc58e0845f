#pragma once
// Rufleitung's settings: the CAPI port, the RTP port range and the SIP accounts ([Konto1]..[KontoN],
// controller 1..N), read from its INI file.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace sipline {

enum class Transport { Udp, Tcp, Tls };

struct Account {
    int controller = 1;
    QString name;
    QString registrar; // "sip:host[:port]"; empty: no registration
    QString user;
    QString password;
    QString domain;    // defaults to the registrar's host
    QString number;    // the MSN applications see as called number; empty: the request URI's user
    Transport transport = Transport::Udp;
    int channels = 2;
    QString local = QStringLiteral("127.0.0.1:5060"); // address:port to listen on
    int expiry = 600;

    QString transportName() const;
};

struct SipSettings {
    quint16 capiPort = 2662;
    quint16 rtpFirst = 30000;
    quint16 rtpLast = 30999;
    QList<Account> accounts;
};

struct SettingsResult {
    std::optional<SipSettings> settings;
    QStringList warnings;
    QString error; // when settings is empty
};

// Parses the INI text; a value may be followed by " ; comment".
SettingsResult parseSettings(const QByteArray& ini);
// Reads the file; one readable by group or others is made owner-only first (with a warning).
SettingsResult readSettingsFile(const QString& path);
// $XDG_CONFIG_HOME/Rufleitung/Rufleitung.ini
QString defaultSettingsPath();

} // namespace sipline
