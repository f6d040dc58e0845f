#pragma once
// The mail sender: SMTP submission to the server named in "Einstellungen/Mail.ini", with the logon,
// name resolution and send operations of the old mail interface and its result codes.
#include <QMap>
#include <QString>
#include <QStringList>
#include <atomic>

inline const QString MailSettingsFile = QStringLiteral("Einstellungen/Mail.ini");

// Result codes of Logon and SendMail.
enum TMapiResult : int {
    SUCCESS_SUCCESS = 0,
    MAPI_USER_ABORT = 1, // the transfer was cut short (program ending)
    MAPI_E_FAILURE = 2,
    MAPI_E_LOGON_FAILURE = 3,
    MAPI_E_TOO_MANY_FILES = 9,
    MAPI_E_ATTACHMENT_NOT_FOUND = 11,
    MAPI_E_ATTACHMENT_OPEN_FAILURE = 12,
    MAPI_E_UNKNOWN_RECIPIENT = 14,
};

// Section "Mail" of the file, and the section "Aliase" of name=address lines.
struct TMailSettings {
    QString Server;             // host name or address; blank: no mail
    int Port = 587;
    int TLS = 1;                // 0 none, 1 STARTTLS required, 2 TLS from the start
    QString Benutzer;           // login; blank: no authentication
    QString Passwort;
    QString Absender;           // sender address; blank: Benutzer if it is an address
    int Zeitlimit = 30;         // seconds the server may keep us waiting (1..600)
    QMap<QString, QString> Aliase; // case-folded alias -> address

    // Reads the file; a missing one is first created with the defaults, readable by its owner only,
    // since it will hold a password.
    static TMailSettings Load(const QString& fileName);
    QString SenderAddress() const; // empty when no valid sender is configured
};

// True for a plain address local@domain that is safe to put into an envelope and a header.
bool IsMailAddress(const QString& text);

class TEmail {
public:
    explicit TEmail(const TMailSettings& settings);
    ~TEmail();
    TEmail(const TEmail&) = delete;
    TEmail& operator=(const TEmail&) = delete;

    // Reaches the server and authenticates; 0 also when already logged on, MAPI_E_LOGON_FAILURE
    // when no server is configured or it cannot be reached or refuses the login.
    int Logon();
    void Logoff();
    // The address for a valid address or a configured alias, else empty. Logs on for the lookup
    // when not logged on (and off again).
    QString ResolveName(const QString& name);
    // Sends Subject, Text and the Attachment files to Recipient and CC, each entry replaced by its
    // resolved address. Logs on for the send when not logged on (and off again).
    int SendMail();

    bool Acknowledge = false; // ask for a read receipt
    QStringList Attachment;   // full paths
    QStringList CC;
    QStringList Recipient;
    QString Subject;          // cut to 255 characters when sent
    QString Text;             // likewise

    // What went wrong in the last failed operation, as one line.
    const QString& LastError() const { return m_lastError; }
    // A transfer in progress ends (MAPI_USER_ABORT) soon after the flag becomes true.
    void setAbortFlag(const std::atomic<bool>* abort) { m_abort = abort; }

private:
    QString resolve(const QString& name);
    bool resolveAll(QStringList& names);
    int send();

    TMailSettings m_settings;
    quint32 m_session = 0; // 0: not logged on
    QString m_lastError;
    const std::atomic<bool>* m_abort = nullptr;
};

// The options dialog's check of a typed address: log on to the server of the settings file, resolve,
// log off. SUCCESS_SUCCESS with the resolved address, MAPI_E_LOGON_FAILURE or
// MAPI_E_UNKNOWN_RECIPIENT. It waits on the network, so it belongs beside the main thread.
int CheckMailAddress(const QString& settingsFile, const QString& address, QString* resolved,
                     const std::atomic<bool>* abort = nullptr);
