/*
 * Queues e-mail notices of recorded messages and sends them on one worker thread, which the
 * constructor starts. SendMailNotice copies what a notice needs into m_queue under m_mutex and
 * wakes the worker. run takes notices one at a time, and deliver reloads the settings and drives
 * the sender from logon to sending. The outcome goes back to the notifier's own thread as
 * NoticeDone. The destructor sets m_stop, which deliver hands to the sender as its abort flag and
 * which turns every notice still queued into a log line.
 */
#include "server/MailNotice.h"

#include "config/ABConsts.h"
#include "config/Tools.h"
#include "server/email32.h"
#include "store/abNachricht.h"

#include <QFile>
#include <QFileInfo>

namespace {

// The server's text "MailSubject".
const QString mailSubject = QStringLiteral("Anruf von %s (%s) auf Leitung %s (%s)");

// The "%s" of the pattern replaced in order, in one pass, so that a "%s" inside a value stays as it is.
QString formatted(const QString& pattern, const QStringList& values)
{
    // A pattern with n "%s" splits into n+1 pieces, and piece i follows value i-1; a missing value
    // adds nothing, so "a%sb" with {"x%s"} gives "ax%sb".
    const QStringList pieces = pattern.split(QStringLiteral("%s"));
    QString result = pieces.first();
    for (qsizetype i = 1; i < pieces.size(); ++i) result += values.value(i - 1) + pieces.at(i);
    return result;
}

} // namespace

TMailNotifier::TMailNotifier(QObject* parent)
    : TMailNotifier(ABConsts::InstallDir() + MailSettingsFile, ABConsts::ErrorLog(), parent)
{
}

TMailNotifier::TMailNotifier(const QString& settingsFile, const QString& errorLog, QObject* parent)
    : QObject(parent), m_settingsFile(settingsFile), m_errorLog(errorLog)
{
    // Created (owner-only) and checked here, at start-up, rather than first at a call's end. It holds
    // a password: a file opened up to others since is closed again.
    TMailSettings::Load(m_settingsFile);
    QFile settings(m_settingsFile);
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                        QFileDevice::WriteOther | QFileDevice::ExeOther;
    // The owner-only mode is set only when some group or other bit is on, and the line is logged
    // only when that change succeeded.
    if (settings.exists() && (settings.permissions() & others) && settings.setPermissions(ownerOnly))
        AppendLog(m_errorLog, QStringLiteral("%1 war auch für andere zugänglich: jetzt nur noch für den Eigentümer")
                                  .arg(QFileInfo(m_settingsFile).fileName()));
    // Started last, once every member that run and deliver read has been set.
    m_worker = std::thread(&TMailNotifier::run, this);
}

TMailNotifier::~TMailNotifier()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex so that the worker cannot miss it between testing its predicate and
        // going to sleep.
        m_stop = true;
    }
    m_wake.notify_all();
    // Joined before the members are destroyed, because the worker still uses the queue and the
    // settings.
    m_worker.join();
}

bool TMailNotifier::SendMailNotice(const QString& mailTo, const TNachricht& message, bool attach)
{
    // Step 1: only recorded messages are notified.
    if (message.WavFile.isEmpty() || !QFileInfo::exists(message.WavFile)) return false;
    // The fields are copied here because the worker must not touch the caller's message once this
    // returns.
    Notice notice{mailTo, message.Anrufer, message.Nummer, message.Leitung, message.MSN, message.WavFile, attach};
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(notice));
    }
    m_wake.notify_one();
    return true;
}

void TMailNotifier::run()
{
    for (;;) {
        Notice notice;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            // An empty queue here means only m_stop woke the wait; the worker returns only after
            // draining the queue.
            if (m_queue.empty()) return;
            notice = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // After stop, each remaining notice is logged, never sent.
        if (m_stop) {
            logFailure(notice, QStringLiteral("Programm beendet"));
            continue;
        }
        const bool sent = deliver(notice);
        // Queued with this as its context, so NoticeDone is emitted on the notifier's thread, not
        // on the worker.
        QMetaObject::invokeMethod(this, [this, sent] { emit NoticeDone(sent); }, Qt::QueuedConnection);
    }
}

bool TMailNotifier::deliver(const Notice& notice)
{
    // Step 2: a fresh sender has no recipients, no attachments and no body.
    const TMailSettings settings = TMailSettings::Load(m_settingsFile);
    // exchange(true) lets only the first such delivery write the warning, across all notices.
    if (settings.TLS == 0 && !IsBlank(settings.Benutzer) && !m_plainLoginWarned.exchange(true))
        AppendLog(m_errorLog, QStringLiteral("E-Mail: Anmeldung als \"%1\" ohne Verschlüsselung (TLS=0), das Passwort "
                                             "geht lesbar über das Netz")
                                  .arg(settings.Benutzer));
    TEmail email(settings);
    email.setAbortFlag(&m_stop);
    const auto fail = [&](const QString& reason) {
        // A failure after stop is logged as the program's end rather than as the sender's error.
        logFailure(notice, m_stop ? QStringLiteral("Programm beendet") : reason);
        return false;
    };
    // Step 3.
    if (email.Logon() != SUCCESS_SUCCESS) return fail(email.LastError());
    // Step 4.
    const QString resolved = email.ResolveName(notice.mailTo);
    if (resolved.isEmpty()) return fail(email.LastError());
    // Steps 5 and 6.
    email.Subject = formatted(mailSubject, {notice.anrufer, notice.nummer, notice.leitung, notice.msn}).left(255);
    email.Recipient << resolved;
    if (notice.attach) email.Attachment << notice.wavFile;
    // Steps 7 and 8 (the sender logs off when it goes).
    const int result = email.SendMail();
    if (result != SUCCESS_SUCCESS) return fail(email.LastError() + QStringLiteral(" (MAPI %1)").arg(result));
    return true;
}

void TMailNotifier::logFailure(const Notice& notice, const QString& reason) const
{
    QString line = QStringLiteral("E-Mail an \"%1\" nicht gesendet: %2").arg(notice.mailTo, reason);
    // Control characters, such as a newline in the address or the reason, become blanks so that
    // each failure stays one log line.
    for (QChar& c : line)
        if (c.unicode() < 0x20) c = ' ';
    AppendLog(m_errorLog, line);
}
