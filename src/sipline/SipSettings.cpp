/*
 * Turns the INI text into SipSettings, or into a German error message that names the section and
 * key, stopping at the first bad value. parseSettings reads [Allgemein] and then [Konto1],
 * [Konto2] and so on, checking each value against its range or pattern. readSettingsFile first
 * narrows a file that others can read, then parses it and puts its own warnings in front.
 * defaultSettingsPath gives the path used when none is named.
 */
#include "SipSettings.h"

#include "platform/IniFile.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

namespace sipline {

namespace {

// Accounts are read from [Konto1] upward and the i-th becomes controller i, so at most 32
// controllers are ever offered.
constexpr int MaxAccounts = 32;  // controllers are numbered 1..127; far more than a home needs
constexpr int MaxChannels = 30;

// Reads a key and cuts a trailing comment made of whitespace, a semicolon and the rest of the
// line, so "2662 ; Standard" gives "2662". A semicolon with no whitespace before it stays, as in
// "a;b". The fallback passes through the same cutting.
QString value(const IniFile& ini, const QString& section, const QString& key, const QString& fallback = {})
{
    static const QRegularExpression comment(QStringLiteral("\\s+;.*$"));
    QString text = ini.readString(section, key, fallback);
    return text.remove(comment).trimmed();
}

// A missing or empty value gives the fallback without a range check. A value that is not an
// integer, or lies outside low..high, gives nullopt, which every caller turns into an error. For
// example, Kanaele=0 fails against low 1, while an empty Kanaele gives 2.
std::optional<int> number(const IniFile& ini, const QString& section, const QString& key, int fallback, int low,
                          int high)
{
    const QString text = value(ini, section, key);
    if (text.isEmpty()) return fallback;
    bool ok = false;
    const int result = text.toInt(&ok);
    if (!ok || result < low || result > high) return std::nullopt;
    return result;
}

// host or host:port, IPv4 or a name; "[v6]:port" too.
bool plausibleAddress(const QString& text)
{
    // The host is either a bracketed run of hex digits, colons and dots, or letters, digits, dots
    // and hyphens. The port is one to five digits and is not checked against 65535.
    static const QRegularExpression pattern(QStringLiteral("^(\\[[0-9a-fA-F:.]+\\]|[A-Za-z0-9.-]+)(:\\d{1,5})?$"));
    return pattern.match(text).hasMatch();
}

} // namespace

// Gives the same lowercase words that the Transport key accepts.
QString Account::transportName() const
{
    switch (transport) {
    case Transport::Udp: return QStringLiteral("udp");
    case Transport::Tcp: return QStringLiteral("tcp");
    case Transport::Tls: return QStringLiteral("tls");
    }
    return {};
}

SettingsResult parseSettings(const QByteArray& bytes)
{
    const IniFile ini = IniFile::fromBytes(bytes);
    SettingsResult result;
    SipSettings settings;
    // Sets the error and hands back the result with settings still empty, which is what marks it
    // as failed.
    auto fail = [&result](const QString& text) {
        result.error = text;
        return result;
    };
    const QString general = QStringLiteral("Allgemein");
    // A missing CapiPort means 2662, and 65535 lies outside the allowed range.
    const auto port = number(ini, general, QStringLiteral("CapiPort"), 2662, 0, 65534);
    if (!port) return fail(QStringLiteral("[Allgemein] CapiPort muss 0 bis 65534 sein"));
    settings.capiPort = static_cast<quint16>(*port);
    const QString rtp = value(ini, general, QStringLiteral("RtpPorts"));
    if (!rtp.isEmpty()) {
        // Both captures are read before hasMatch is checked; on no match they are empty, read as
        // 0, and the check below rejects the value anyway. For example, "30000-30999" gives 1000
        // ports, while "40000-40000" fails because it has a single port.
        const auto match = QRegularExpression(QStringLiteral("^(\\d{1,5})\\s*-\\s*(\\d{1,5})$")).match(rtp);
        const int first = match.captured(1).toInt();
        const int last = match.captured(2).toInt();
        // Each call needs an even port and the odd one after it.
        if (!match.hasMatch() || first < 1024 || last > 65535 || last - first < 1)
            return fail(QStringLiteral("[Allgemein] RtpPorts muss ERSTER-LETZTER innerhalb 1024-65535 sein"));
        settings.rtpFirst = static_cast<quint16>(first);
        settings.rtpLast = static_cast<quint16>(last);
    }
    // Sections are read in order and the first missing one ends the list: with [Konto1], [Konto2]
    // and [Konto4], only two accounts are taken.
    for (int i = 1; i <= MaxAccounts; ++i) {
        const QString section = QStringLiteral("Konto%1").arg(i);
        if (!ini.sectionExists(section)) break;
        Account a;
        a.controller = i;
        // Puts the section and key in front of the message, for example "[Konto2] Kanaele muss 1
        // bis 30 sein".
        auto bad = [&](const QString& key, const QString& why) {
            return fail(QStringLiteral("[%1] %2 %3").arg(section, key, why));
        };
        // A missing Name, or one left empty once the comment is cut, becomes the section's own
        // name.
        a.name = value(ini, section, QStringLiteral("Name"), section);
        if (a.name.isEmpty()) a.name = section;
        a.registrar = value(ini, section, QStringLiteral("Registrar"));
        a.user = value(ini, section, QStringLiteral("Benutzer"));
        // Read without value(), so text after " ;" stays part of the password instead of being cut
        // as a comment.
        a.password = ini.readString(section, QStringLiteral("Passwort"), {}); // may hold anything
        a.domain = value(ini, section, QStringLiteral("Domain"));
        a.number = value(ini, section, QStringLiteral("Nummer"));
        // Compared in lower case, so "UDP" or "Tls" are accepted as well.
        const QString transport = value(ini, section, QStringLiteral("Transport"), QStringLiteral("udp")).toLower();
        if (transport == QLatin1String("udp")) a.transport = Transport::Udp;
        else if (transport == QLatin1String("tcp")) a.transport = Transport::Tcp;
        else if (transport == QLatin1String("tls")) a.transport = Transport::Tls;
        else return bad(QStringLiteral("Transport"), QStringLiteral("muss udp, tcp oder tls sein"));
        const auto channels = number(ini, section, QStringLiteral("Kanaele"), 2, 1, MaxChannels);
        if (!channels) return bad(QStringLiteral("Kanaele"), QStringLiteral("muss 1 bis %1 sein").arg(MaxChannels));
        a.channels = *channels;
        const auto expiry = number(ini, section, QStringLiteral("Ablauf"), 600, 30, 86400);
        if (!expiry) return bad(QStringLiteral("Ablauf"), QStringLiteral("muss 30 bis 86400 Sekunden sein"));
        a.expiry = *expiry;
        // A missing Lokal keeps the Account's built-in address, and whatever is given must pass
        // plausibleAddress.
        a.local = value(ini, section, QStringLiteral("Lokal"), a.local);
        if (!plausibleAddress(a.local)) return bad(QStringLiteral("Lokal"), QStringLiteral("muss Adresse:Port sein"));
        // Allows up to 32 of the characters 0-9, * and #; an empty number passes.
        static const QRegularExpression digits(QStringLiteral("^[0-9*#]{0,32}$"));
        if (!digits.match(a.number).hasMatch())
            return bad(QStringLiteral("Nummer"), QStringLiteral("darf höchstens 32 Ziffern haben"));
        if (!a.registrar.isEmpty()) {
            if (!a.registrar.startsWith(QLatin1String("sip:"), Qt::CaseInsensitive) &&
                !a.registrar.startsWith(QLatin1String("sips:"), Qt::CaseInsensitive))
                return bad(QStringLiteral("Registrar"), QStringLiteral("muss eine sip:-Adresse sein"));
            // A user is required only when a registrar is given; without a registrar, neither user
            // nor domain is demanded here.
            if (a.user.isEmpty()) return bad(QStringLiteral("Benutzer"), QStringLiteral("fehlt, wird für den Registrar gebraucht"));
            // For example, "sip:pbx.example.org:5070;lr" becomes "pbx.example.org:5070" once the
            // scheme and parameters go, then "pbx.example.org" once the port goes. A user part
            // before '@' is dropped first, and a bracketed host keeps what lies inside the
            // brackets.
            if (a.domain.isEmpty()) {
                // sip:host[:port][;params]
                QString host = a.registrar.section(QLatin1Char(':'), 1).section(QLatin1Char(';'), 0, 0);
                if (host.contains(QLatin1Char('@'))) host = host.section(QLatin1Char('@'), 1);
                if (host.startsWith(QLatin1Char('['))) host = host.section(QLatin1Char(']'), 0, 0).mid(1);
                else host = host.section(QLatin1Char(':'), 0, 0);
                a.domain = host;
            }
            // Checked whether the domain was given or derived; an account without a registrar
            // never has its domain checked.
            if (!plausibleAddress(a.domain)) return bad(QStringLiteral("Domain"), QStringLiteral("ist kein Rechnername"));
        }
        // Applies to every account, including one without a registrar; an empty user passes.
        static const QRegularExpression userPattern(QStringLiteral("^[A-Za-z0-9._~+*#!$&'()=,;?/-]{0,64}$"));
        if (!userPattern.match(a.user).hasMatch())
            return bad(QStringLiteral("Benutzer"), QStringLiteral("enthält Zeichen, die ein SIP-Benutzername nicht haben kann"));
        if (a.password.contains(QLatin1Char('\0')) || a.password.size() > 256)
            return bad(QStringLiteral("Passwort"), QStringLiteral("ist nicht verwendbar"));
        settings.accounts.append(a);
    }
    // At least one account is needed, since each account becomes a controller.
    if (settings.accounts.isEmpty()) return fail(QStringLiteral("kein Konto: die Datei braucht einen Abschnitt [Konto1]"));
    result.settings = settings;
    return result;
}

SettingsResult readSettingsFile(const QString& path)
{
    QFile file(path);
    QStringList warnings;
    if (file.exists()) {
        const auto open = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                          QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        // Any group or other bit counts, execute included. The file is narrowed to owner read and
        // write, and either outcome only adds a warning while reading goes on.
        if (file.permissions() & open) {
            // It holds passwords.
            if (file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
                warnings << QStringLiteral("%1 war für andere lesbar; jetzt kann nur noch der Eigentümer sie lesen").arg(path);
            else
                warnings << QStringLiteral("%1 ist für andere lesbar und ließ sich nicht einschränken").arg(path);
        }
    }
    // A missing file ends here with the open error; it is not created.
    if (!file.open(QIODevice::ReadOnly)) {
        SettingsResult result;
        result.error = QStringLiteral("%1 ist nicht lesbar: %2").arg(path, file.errorString());
        return result;
    }
    SettingsResult result = parseSettings(file.readAll());
    // The permission warnings come before any that the parser produced.
    result.warnings = warnings + result.warnings;
    return result;
}

QString defaultSettingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Rufleitung/Rufleitung.ini");
}

} // namespace sipline
