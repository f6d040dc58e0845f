/*
 * Sends mail notices over SMTP with libcurl, configured from an ini file of server, port, TLS
 * mode, login, sender, time limit and aliases. TMailSettings::Load reads that file, creating it
 * with defaults and owner-only rights when absent. TEmail resolves recipient names through the
 * aliases or plain address syntax, logs on by a connect-only transfer, and sends by a second
 * transfer built by the Transfer helper, mapping curl results to MAPI-style codes.
 * CheckMailAddress combines logon and resolution for the options dialog, with an atomic flag that
 * can abort any transfer from another thread.
 */
#include "server/email32.h"

#include "config/Tools.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <curl/curl.h>
#include <memory>

namespace {

const QString mailSection = QStringLiteral("Mail");
const QString aliasSection = QStringLiteral("Aliase");
// SendMail refuses more attachments than this before contacting the server.
constexpr int maxAttachments = 32;
// Subject and body text are each cut to this many characters.
constexpr int maxFieldLength = 255;

// One deleter for three libcurl types; overload resolution picks the right free function from the
// pointer type.
struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlDeleter>;
using CurlMime = std::unique_ptr<curl_mime, CurlDeleter>;

void initCurlOnce()
{
    // A function-local static makes curl_global_init run once, even when several threads construct
    // TEmail at the same time.
    static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)done;
}

// Control characters (line ends above all) replaced by blanks, so that no text from a caller or a
// file can start a header or an SMTP command of its own.
QString oneLine(QString text)
{
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = ' ';
    return text;
}

bool isPrintableAscii(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) return false;
    return true;
}

// A header value in encoded words where it is not plain ASCII: at most 45 bytes of UTF-8 each (75
// characters encoded), never splitting a character, one word per folded line.
QByteArray headerText(const QString& text)
{
    // Plain printable ASCII passes unchanged; anything else, including control characters, is
    // encoded.
    if (isPrintableAscii(text)) return text.toLatin1();
    QByteArray result;
    QByteArray chunk;
    const auto flush = [&] {
        if (chunk.isEmpty()) return;
        if (!result.isEmpty()) result += "\r\n ";
        result += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A high surrogate is taken together with the next unit so a four-byte UTF-8 character
        // stays in one word.
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray bytes = text.mid(i, length).toUtf8();
        // Example: a text of 23 "ü", each two bytes, fills the first word with 22 of them (44
        // bytes); the 23rd would make 46, so the word is flushed and a new one starts.
        if (chunk.size() + bytes.size() > 45) flush();
        chunk += bytes;
        i += length - 1;
    }
    flush();
    return result;
}

bool isHostName(const QString& host)
{
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$"));
    static const QRegularExpression ipv6(QStringLiteral("^[0-9A-Fa-f:.]{2,45}$"));
    // Names of up to 253 characters beginning and ending with a letter or digit; an IPv6 literal
    // is only accepted when it contains a colon and is 2 to 45 hex digits, colons and dots.
    return name.match(host).hasMatch() || (host.contains(':') && ipv6.match(host).hasMatch());
}

int onProgress(void* abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* flag = static_cast<const std::atomic<bool>*>(abort);
    // A non-zero return makes libcurl stop the transfer with CURLE_ABORTED_BY_CALLBACK, which
    // resultOf turns into MAPI_USER_ABORT; a null flag never aborts.
    return flag && flag->load() ? 1 : 0;
}

// One connection to the configured server, set up with its address, login, TLS mode and time limits.
class Transfer {
public:
    Transfer(const TMailSettings& settings, const std::atomic<bool>* abort)
        : m_handle(curl_easy_init()), m_server(settings.Server)
    {
        // Empty at start so errorText can tell whether libcurl wrote a message.
        m_error[0] = '\0';
        // With no handle or a server name that fails isHostName, m_usable stays false and perform
        // refuses to run.
        if (!m_handle || !isHostName(settings.Server)) return;
        CURL* h = m_handle.get();
        const QString host = settings.Server.contains(':') ? '[' + settings.Server + ']' : settings.Server;
        const int port = settings.Port > 0 && settings.Port < 65536 ? settings.Port : 587;
        const QString url = QStringLiteral("%1://%2:%3").arg(settings.TLS == 2 ? "smtps" : "smtp", host).arg(port);
        m_url = url.toUtf8();
        curl_easy_setopt(h, CURLOPT_URL, m_url.constData());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_error);
        // Worker threads must not take signals for name look-up time-outs.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // TLS 1 requires STARTTLS on the plain connection; 2 uses implicit TLS via the smtps
        // scheme, and 0 sets neither.
        if (settings.TLS == 1) curl_easy_setopt(h, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        if (!IsBlank(settings.Benutzer)) {
            m_user = settings.Benutzer.toUtf8();
            m_password = settings.Passwort.toUtf8();
            curl_easy_setopt(h, CURLOPT_USERNAME, m_user.constData());
            curl_easy_setopt(h, CURLOPT_PASSWORD, m_password.constData());
        }
        // Every wait on the server is bounded, and so is the whole transfer.
        const long limit = qBound(1, settings.Zeitlimit, 600);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limit);
        curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, limit);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limit);
        // The whole transfer may take twenty times the per-wait limit, e.g. 600 seconds for a
        // limit of 30.
        curl_easy_setopt(h, CURLOPT_TIMEOUT, 20 * limit);
        // Progress must be enabled or libcurl never calls onProgress and the abort flag would go
        // unread.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, abort);
        m_usable = true;
    }

    CURL* handle() const { return m_handle.get(); }

    CURLcode perform()
    {
        // An unusable transfer reports CURLE_URL_MALFORMAT, which resultOf maps to MAPI_E_FAILURE.
        if (!m_usable) return CURLE_URL_MALFORMAT;
        return curl_easy_perform(m_handle.get());
    }

    QString errorText(CURLcode code) const
    {
        // An unusable transfer is reported as an invalid server rather than with libcurl's text.
        if (!m_usable) return QStringLiteral("Mailserver \"%1\" ungültig").arg(oneLine(m_server));
        // libcurl's detailed buffer is preferred; its generic text for the code is the fallback.
        return QString::fromUtf8(m_error[0] ? m_error : curl_easy_strerror(code));
    }

private:
    CurlHandle m_handle;
    QString m_server;
    bool m_usable = false;
    QByteArray m_url, m_user, m_password;
    char m_error[CURL_ERROR_SIZE];
};

// Login refusal, user abort and unreadable files get their own codes; every other curl failure is
// MAPI_E_FAILURE.
int resultOf(CURLcode code)
{
    switch (code) {
    case CURLE_OK: return SUCCESS_SUCCESS;
    case CURLE_LOGIN_DENIED: return MAPI_E_LOGON_FAILURE;
    case CURLE_ABORTED_BY_CALLBACK: return MAPI_USER_ABORT;
    case CURLE_READ_ERROR: return MAPI_E_ATTACHMENT_OPEN_FAILURE;
    default: return MAPI_E_FAILURE;
    }
}

// Drops the empty placeholders that resolveAll leaves untouched.
QStringList nonEmpty(const QStringList& list)
{
    QStringList result;
    for (const QString& entry : list)
        if (!entry.isEmpty()) result << entry;
    return result;
}

} // namespace

bool IsMailAddress(const QString& text)
{
    static const QRegularExpression address(QStringLiteral(
        "^[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(\\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*"
        "@[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"));
    // The local part is limited to 64 characters by the position of '@'; domain labels are 1 to 63
    // characters without a hyphen at either end, and a domain without a dot such as "localhost" is
    // accepted.
    return text.size() <= 254 && text.indexOf('@') <= 64 && address.match(text).hasMatch();
}

TMailSettings TMailSettings::Load(const QString& fileName)
{
    TMailSettings settings;
    if (!QFileInfo::exists(fileName)) {
        // Created empty with the owner's rights first: the replacing write keeps them.
        ForceDirectories(QFileInfo(fileName).absolutePath());
        QFile file(fileName);
        // NewOnly fails if the file appeared meanwhile, so an existing file is never overwritten
        // with defaults.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            file.close();
            IniFile defaults(fileName);
            defaults.writeString(mailSection, "Server", settings.Server);
            defaults.writeInteger(mailSection, "Port", settings.Port);
            defaults.writeInteger(mailSection, "TLS", settings.TLS);
            defaults.writeString(mailSection, "Benutzer", settings.Benutzer);
            defaults.writeString(mailSection, "Passwort", settings.Passwort);
            defaults.writeString(mailSection, "Absender", settings.Absender);
            defaults.writeInteger(mailSection, "Zeitlimit", settings.Zeitlimit);
            defaults.save();
        }
    }
    const IniFile ini(fileName);
    settings.Server = ini.readString(mailSection, "Server", settings.Server).trimmed();
    settings.Port = ini.readInteger(mailSection, "Port", settings.Port);
    settings.TLS = ini.readInteger(mailSection, "TLS", settings.TLS);
    // Example: TLS 5 in the file is read as 1, so the connection demands STARTTLS.
    if (settings.TLS < 0 || settings.TLS > 2) settings.TLS = 1; // an unknown mode still encrypts
    settings.Benutzer = ini.readString(mailSection, "Benutzer", settings.Benutzer);
    settings.Passwort = ini.readString(mailSection, "Passwort", settings.Passwort);
    settings.Absender = ini.readString(mailSection, "Absender", settings.Absender).trimmed();
    // The time limit is bounded to 1..600 seconds on reading and again in Transfer.
    settings.Zeitlimit = qBound(1, ini.readInteger(mailSection, "Zeitlimit", settings.Zeitlimit), 600);
    for (const QString& alias : ini.keys(aliasSection))
        settings.Aliase.insert(alias.trimmed().toCaseFolded(), ini.readString(aliasSection, alias, QString()).trimmed());
    return settings;
}

QString TMailSettings::SenderAddress() const
{
    // A non-blank but invalid Absender gives an empty sender; Benutzer is used only when Absender
    // is blank.
    if (IsMailAddress(Absender)) return Absender;
    if (IsBlank(Absender) && IsMailAddress(Benutzer)) return Benutzer;
    return QString();
}

TEmail::TEmail(const TMailSettings& settings) : m_settings(settings)
{
    initCurlOnce();
}

TEmail::~TEmail()
{
    Logoff();
}

int TEmail::Logon()
{
    // m_session only records a successful logon; the connect-only transfer's connection ends when
    // it goes out of scope here.
    if (m_session != 0) return SUCCESS_SUCCESS;
    if (IsBlank(m_settings.Server)) {
        m_lastError = QStringLiteral("kein Mailserver eingestellt");
        return MAPI_E_LOGON_FAILURE;
    }
    // Connecting alone runs the greeting, EHLO, STARTTLS and AUTH, and sends nothing.
    Transfer transfer(m_settings, m_abort);
    // With CONNECT_ONLY, perform proves that the server can be reached and the login is accepted.
    if (transfer.handle()) curl_easy_setopt(transfer.handle(), CURLOPT_CONNECT_ONLY, 1L);
    const CURLcode code = transfer.perform();
    if (code != CURLE_OK) {
        m_lastError = QStringLiteral("Anmeldung am Mailserver fehlgeschlagen: ") + transfer.errorText(code);
        return MAPI_E_LOGON_FAILURE;
    }
    m_session = 1;
    return SUCCESS_SUCCESS;
}

void TEmail::Logoff()
{
    m_session = 0;
}

QString TEmail::ResolveName(const QString& name)
{
    // Logs on and off around the lookup only when no session was already open, leaving a caller's
    // session as it was.
    const bool loggedOnHere = m_session == 0;
    if (loggedOnHere && Logon() != SUCCESS_SUCCESS) return QString();
    const QString resolved = resolve(name);
    if (loggedOnHere) Logoff();
    return resolved;
}

QString TEmail::resolve(const QString& name)
{
    const QString trimmed = name.trimmed();
    // An alias wins over the name itself; an alias whose value is no valid address falls through
    // to checking the name directly.
    const QString alias = m_settings.Aliase.value(trimmed.toCaseFolded());
    if (IsMailAddress(alias)) return alias;
    if (IsMailAddress(trimmed)) return trimmed;
    m_lastError = QStringLiteral("Empfänger unbekannt: \"%1\"").arg(oneLine(name));
    return QString();
}

bool TEmail::resolveAll(QStringList& names)
{
    // Entries are replaced in place; the loop stops at the first unknown name, leaving earlier
    // entries already resolved.
    for (QString& name : names) {
        if (name.isEmpty()) continue;
        name = resolve(name);
        if (name.isEmpty()) return false;
    }
    return true;
}

int TEmail::SendMail()
{
    // Checked before logon so too many attachments cost no connection.
    if (Attachment.size() > maxAttachments) {
        m_lastError = QStringLiteral("zu viele Anlagen");
        return MAPI_E_TOO_MANY_FILES;
    }
    // A send without an open session logs on by itself, so it makes two connections: the logon
    // check and the send.
    const bool loggedOnHere = m_session == 0;
    if (loggedOnHere) {
        const int logon = Logon();
        if (logon != SUCCESS_SUCCESS) return logon;
    }
    const int result = send();
    if (loggedOnHere) Logoff();
    return result;
}

int TEmail::send()
{
    // All names are resolved before anything else, so an unknown recipient is reported even when
    // attachments or sender are also wrong.
    if (!resolveAll(Recipient) || !resolveAll(CC)) return MAPI_E_UNKNOWN_RECIPIENT;
    const QStringList to = nonEmpty(Recipient);
    const QStringList cc = nonEmpty(CC);
    // Without a recipient the old interface let the user write the mail; here nobody could.
    if (to.isEmpty() && cc.isEmpty()) {
        m_lastError = QStringLiteral("kein Empfänger");
        return MAPI_E_UNKNOWN_RECIPIENT;
    }
    for (const QString& file : Attachment) {
        if (!QFileInfo(file).isFile()) {
            m_lastError = QStringLiteral("Anlage nicht gefunden: ") + oneLine(file);
            return MAPI_E_ATTACHMENT_NOT_FOUND;
        }
    }
    const QString sender = m_settings.SenderAddress();
    if (sender.isEmpty()) {
        m_lastError = QStringLiteral("kein gültiger Absender eingestellt");
        return MAPI_E_FAILURE;
    }

    Transfer transfer(m_settings, m_abort);
    CURL* h = transfer.handle();
    if (!h) {
        m_lastError = transfer.errorText(CURLE_OUT_OF_MEMORY);
        return MAPI_E_FAILURE;
    }
    // toLatin1 is lossless here because SenderAddress and resolve only return addresses that match
    // IsMailAddress's ASCII pattern.
    const QByteArray from = '<' + sender.toLatin1() + '>';
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.constData());
    CurlList rcpt;
    for (const QString& address : to + cc) {
        const QByteArray entry = '<' + address.toLatin1() + '>';
        // release hands the list to curl_slist_append, which returns the head of the longer list
        // for the holder to own again.
        rcpt.reset(curl_slist_append(rcpt.release(), entry.constData()));
    }
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());

    QList<QByteArray> lines = {
        "Date: " + Clock::Now().toString(Qt::RFC2822Date).toLatin1(),
        "From: " + from,
        "Subject: " + headerText(oneLine(Subject.left(maxFieldLength))),
    };
    if (!to.isEmpty()) lines << "To: " + to.join(QStringLiteral(", ")).toLatin1();
    if (!cc.isEmpty()) lines << "Cc: " + cc.join(QStringLiteral(", ")).toLatin1();
    // The read-receipt request goes back to the sender address.
    if (Acknowledge) lines << "Disposition-Notification-To: " + from;
    CurlList headers;
    for (const QByteArray& line : lines) headers.reset(curl_slist_append(headers.release(), line.constData()));
    // For an SMTP MIME post libcurl takes these lines as the message's own headers.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    CurlMime mime(curl_mime_init(h));
    curl_mimepart* body = curl_mime_addpart(mime.get());
    QString text = Text.left(maxFieldLength);
    // Line ends are unified first and then made CRLF: "a\r\nb\nc" becomes "a\nb\nc" and then
    // "a\r\nb\r\nc".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace('\n', QStringLiteral("\r\n"));
    const QByteArray bodyBytes = text.toUtf8();
    curl_mime_data(body, bodyBytes.constData(), size_t(bodyBytes.size()));
    curl_mime_type(body, "text/plain; charset=UTF-8");
    curl_mime_encoder(body, "quoted-printable");
    for (const QString& file : Attachment) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        curl_mime_filedata(part, QFile::encodeName(file).constData());
        // Only a .wav ending, in any case, is labelled as audio; everything else is sent as
        // generic binary.
        curl_mime_type(part, file.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive) ? "audio/wav"
                                                                                         : "application/octet-stream");
        curl_mime_encoder(part, "base64");
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());

    const CURLcode code = transfer.perform();
    if (code != CURLE_OK) m_lastError = transfer.errorText(code);
    return resultOf(code);
}

int CheckMailAddress(const QString& settingsFile, const QString& address, QString* resolved,
                     const std::atomic<bool>* abort)
{
    // A fresh TEmail per check, loaded from the settings file, so edits to the file are picked up
    // each time.
    TEmail mail(TMailSettings::Load(settingsFile));
    mail.setAbortFlag(abort);
    // The logon proves the server and login work before the address is judged; its failure code is
    // returned unchanged.
    if (const int result = mail.Logon(); result != SUCCESS_SUCCESS) return result;
    *resolved = mail.ResolveName(address);
    mail.Logoff();
    // An empty resolution means neither an alias nor a valid address matched.
    return resolved->isEmpty() ? MAPI_E_UNKNOWN_RECIPIENT : SUCCESS_SUCCESS;
}
