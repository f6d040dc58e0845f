// The remote inquiry: the caller's keys lead through the access code into the message and
// configuration menus. Each step is acknowledged with the group's beep and a spoken prompt.
#include "call/Connection.h"
#include "call/TimeStamp.h"
#include "config/ABConsts.h"
#include "config/MSNGruppen.h"
#include "config/Tools.h"
#include "platform/AtomicFile.h"
#include "store/abNachricht.h"

#include <QFile>
#include <QFileInfo>

namespace {

namespace Prompt {
const QString Beep = QStringLiteral("Piepton");
const QString MainMenu = QStringLiteral("Fernabfrage\\Ansage Hauptmenü");
const QString MessageMenu = QStringLiteral("Fernabfrage\\Nachrichtenmenü\\Ansage Nachrichtenmenü");
const QString NoMore = QStringLiteral("Fernabfrage\\Nachrichtenmenü\\keine weiteren Nachrichten");
const QString Deleted = QStringLiteral("Fernabfrage\\Nachrichtenmenü\\Nachrichten gelöscht");
const QString ConfigMenu = QStringLiteral("Fernabfrage\\Config-Menü\\Ansage Config-Menü");
const QString GreetingRecording = QStringLiteral("Fernabfrage\\Config-Menü\\Ansagen-Aufnahme");
const QString NewCode = QStringLiteral("Fernabfrage\\Config-Menü\\Code ändern\\neuen Code eingeben");
const QString NewCodeAgain = QStringLiteral("Fernabfrage\\Config-Menü\\Code ändern\\neuen Code eingeben 2");
const QString CodeAccepted = QStringLiteral("Fernabfrage\\Config-Menü\\Code ändern\\neuer Code akzeptiert");
const QString CodeRejected = QStringLiteral("Fernabfrage\\Config-Menü\\Code ändern\\neuer Code abgelehnt");
const QString Deactivated = QStringLiteral("Fernabfrage\\Config-Menü\\Deaktivierung");
const QString Activated = QStringLiteral("Fernabfrage\\Config-Menü\\Aktivierung");
const QString AnnouncementOnly = QStringLiteral("Fernabfrage\\Config-Menü\\nur Ansage");
const QString AnnouncementOnlyOff = QStringLiteral("Fernabfrage\\Config-Menü\\nur Ansage aus");
} // namespace Prompt

constexpr int MaxCodeFields = 4; // more fields in the code entry lock the caller out
const QString MainGreeting = QStringLiteral("Hauptansage");
const QString NewCodeKeys = QStringLiteral("0123456789*");
const QString RepeatCodeKeys = QStringLiteral("0123456789");

bool is(const QString& keys, QChar key)
{
    return keys.size() == 1 && keys[0] == key;
}

// A file name for a greeting recorded for a group that had none: the group's name, tamed.
QString newGreetingFile(const QString& group)
{
    QString name;
    for (QChar c : group) name += c.isLetterOrNumber() || c == '-' || c == '_' ? c : QChar('_');
    return ABConsts::GreetingDir() + QStringLiteral("Hauptansage %1.wav").arg(name);
}

} // namespace

QString TfrmConnection::inquiryGreeting(const QString& name) const
{
    return greeting(name, MSNGruppe ? MSNGruppe->Name : QString());
}

void TfrmConnection::say(const QString& prompt)
{
    PlayList.clear();
    PlayList << PlayToken::Close << inquiryGreeting(Prompt::Beep);
    if (!prompt.isEmpty()) PlayList << inquiryGreeting(prompt);
}

void TfrmConnection::HandleKeys(const QString& keys)
{
    if (MSNGruppe && Nachricht && !m_lockedOut && !m_hangingUp) {
        switch (FernabfrageStatus) {
        case 0: inquiryIdle(keys); break;
        case 9: inquiryCode(keys); break;
        case 1: inquiryMainMenu(keys); break;
        case 11: inquiryMessageMenu(keys); break;
        case 12: inquiryConfigMenu(keys); break;
        case 121: inquiryGreetingRecorded(); break;
        case 123: inquiryNewCode(keys); break;
        case 1231: inquiryNewCodeAgain(keys); break;
        default: break;
        }
    }
    Pump();
}

void TfrmConnection::inquiryIdle(const QString& keys)
{
    if (MSNGruppe->Code.isEmpty() || keys != MSNGruppe->Code.left(1)) return; // no code: no inquiry
    State.setKeys(keys);
    say();
    FernabfrageStatus = 9;
}

void TfrmConnection::inquiryCode(const QString& keys)
{
    const QString entry = State.keys() + keys;
    State.setKeys(entry);
    if (TokenCount(entry + ' ', MSNGruppe->Code[0]) > MaxCodeFields) {
        m_lockedOut = true; // too many attempts: nothing the caller keys counts any more
        Hangup();
        return;
    }
    if (entry.contains(MSNGruppe->Code)) {
        enterMainMenu();
        return;
    }
    say();
}

void TfrmConnection::enterMainMenu()
{
    State.setKeys(QStringLiteral("Hauptmenü"));
    say(Prompt::MainMenu);
    FernabfrageStatus = 1;
}

void TfrmConnection::inquiryMainMenu(const QString& keys)
{
    if (is(keys, MSNGruppe->Msgmenue)) {
        State.setKeys(QStringLiteral("Nachrichtenmenü"));
        say(Prompt::MessageMenu);
        FernabfrageStatus = 11;
    } else if (is(keys, MSNGruppe->Configmenue)) {
        State.setKeys(QStringLiteral("Config-Menü"));
        say(Prompt::ConfigMenu);
        FernabfrageStatus = 12;
    }
}

void TfrmConnection::inquiryMessageMenu(const QString& keys)
{
    if (is(keys, MSNGruppe->Hauptmenue)) {
        enterMainMenu();
    } else if (is(keys, MSNGruppe->MsgAlle)) {
        State.setKeys(QStringLiteral("alle Nachrichten"));
        say();
        queueMessages(false);
    } else if (is(keys, MSNGruppe->MsgNeue)) {
        State.setKeys(QStringLiteral("neue Nachrichten"));
        say();
        queueMessages(true);
    } else if (is(keys, MSNGruppe->MsgLoeschen) && PlayList.isEmpty()) {
        State.setKeys(QStringLiteral("Nachrichten löschen"));
        say();
        deleteMessages();
        PlayList << inquiryGreeting(Prompt::Deleted);
    }
}

QStringList TfrmConnection::inquiryGroups() const
{
    if (MSNGruppe->OnlyThisGroup) return {MSNGruppe->Name};
    return TNachricht(m_installDir).ListGroups();
}

QStringList TfrmConnection::sortedMessages() const
{
    QStringList entries;
    const TNachricht store(m_installDir);
    for (const QString& group : inquiryGroups()) {
        const TMessageListing listing = store.ListMessages(group);
        for (const QString& file : listing.Names) {
            TNachricht message(m_installDir);
            if (!message.LoadListed(listing, file) || !message.Aufgenommen) continue;
            if (!QFileInfo::exists(message.WavFile)) continue;
            // Another line is still recording it: not played half, nor marked heard under that call.
            if (TMessageOwner::IsOwned(message.MsgFile)) continue;
            entries << message.Datum.toString(QStringLiteral("yyyyMMddHHmmss")) + '\t' + message.MsgFile;
        }
    }
    entries.sort();
    return entries;
}

void TfrmConnection::queueMessages(bool onlyNew)
{
    const QStringList entries = sortedMessages();
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        TNachricht message(m_installDir);
        if (!message.Load(it->section('\t', 1))) continue; // gone meanwhile
        if (onlyNew && !message.Neu) continue;
        PlayList << message.WavFile;
        AppendTimeStamp(PlayList, message.Datum);
        PlayList << inquiryGreeting(Prompt::Beep);
        if (message.Neu) {
            message.Neu = false;
            message.Save();
        }
    }
    PlayList << inquiryGreeting(Prompt::NoMore);
}

void TfrmConnection::deleteMessages()
{
    const TNachricht store(m_installDir);
    for (const QString& group : inquiryGroups()) {
        for (const QString& file : store.ListMessageFiles(group)) {
            TNachricht message(m_installDir);
            if (!message.LoadFromGroup(group, file)) continue;
            if (message.MsgFile == Nachricht->MsgFile) continue; // this call is no message yet
            message.DeleteFiles(); // not while another line's call is recording it
        }
    }
}

bool TfrmConnection::saveGroupChange(const std::function<void(TMSN&)>& change)
{
    // Only this change, applied to the group as stored at this moment under the file's lock: what
    // others stored since the call came in, even while this call waited for the lock, stays.
    if (!TMSNGruppen::UpdateGroup(MSNGruppe->Name, change)) {
        logError(QStringLiteral("MSN-Gruppe \"%1\": Änderung per Fernabfrage nicht gespeichert")
                     .arg(MSNGruppe->Name));
        return false;
    }
    change(*MSNGruppe);
    return true;
}

void TfrmConnection::inquiryConfigMenu(const QString& keys)
{
    if (is(keys, MSNGruppe->Hauptmenue)) {
        enterMainMenu();
    } else if (is(keys, MSNGruppe->Deaktivierung)) {
        const bool wanted = !MSNGruppe->Deaktiviert;
        saveGroupChange([wanted](TMSN& g) { g.Deaktiviert = wanted; });
        // The caller hears the state the group has: the old one when the change could not be stored.
        const bool deactivated = MSNGruppe->Deaktiviert;
        State.setKeys(deactivated ? QStringLiteral("Deaktivierung") : QStringLiteral("Aktivierung"));
        State.setPanel(2, deactivated ? QStringLiteral("deaktiviert") : QString());
        say(deactivated ? Prompt::Deactivated : Prompt::Activated);
    } else if (is(keys, MSNGruppe->NurAnsageTaste)) {
        const bool wanted = !MSNGruppe->NurAnsage;
        saveGroupChange([wanted](TMSN& g) { g.NurAnsage = wanted; });
        const bool on = MSNGruppe->NurAnsage;
        State.setKeys(on ? QStringLiteral("Nur-Ansage-Modus") : QStringLiteral("Aufnahme-Modus"));
        State.setPanel(1, on ? QStringLiteral("Nur-Ansage-Modus") : QString());
        say(on ? Prompt::AnnouncementOnly : Prompt::AnnouncementOnlyOff);
    } else if (is(keys, MSNGruppe->CodeEdit)) {
        State.setKeys(QStringLiteral("*"));
        say(Prompt::NewCode);
        FernabfrageStatus = 123;
    } else if (is(keys, MSNGruppe->AnsageRecord)) {
        FernabfrageStatus = 121;
        m_greetingTarget = MSNGruppe->FindGreeting(QString(), MainGreeting);
        m_greetingIsNew = m_greetingTarget.isEmpty();
        if (m_greetingIsNew) m_greetingTarget = newGreetingFile(MSNGruppe->Name);
        State.setKeys(QStringLiteral("Ansage aufnehmen"));
        say(Prompt::GreetingRecording);
        PlayList << inquiryGreeting(Prompt::Beep) << PlayToken::Aufnahme;
    } else if (is(keys, MSNGruppe->AnsagePlay)) {
        State.setKeys(QStringLiteral("Ansage abspielen"));
        say(MainGreeting);
        PlayList.last() = MSNGruppe->FindGreeting(QString(), MainGreeting);
        PlayList << inquiryGreeting(Prompt::Beep);
    }
}

void TfrmConnection::inquiryGreetingRecorded()
{
    FernabfrageStatus = 12;
    State.setKeys(QStringLiteral("Aufnahme-Ende"));
    PlayList = {PlayToken::AufnahmeEnde, inquiryGreeting(Prompt::Beep)};
    State.setAufnahme(false);
    // A greeting, not a message: the call is not kept on its account.
    Nachricht->Aufgenommen = false;
    Nachricht->Neu = false;
}

QString TfrmConnection::greetingRecordingFile() const
{
    return m_greetingTarget + QStringLiteral(".aufnahme");
}

void TfrmConnection::finishGreetingRecording(bool keep)
{
    if (m_greetingTarget.isEmpty()) return;
    const QString target = m_greetingTarget, recording = greetingRecordingFile();
    const bool registerIt = m_greetingIsNew;
    const bool started = m_greetingStarted;
    m_greetingTarget.clear();
    m_greetingIsNew = false;
    m_greetingStarted = false;
    // Only a recording of this call that the caller ended with a key replaces the greeting; the old
    // one stays until then. A file of that name this call never opened is left over from a crash.
    if (!keep || !started || !AtomicFile::replace(recording, target)) {
        QFile::remove(recording);
        return;
    }
    if (registerIt) {
        // One stored meanwhile gives way: this recording is the caller's latest word.
        saveGroupChange([&target](TMSN& g) {
            g.Ansagetexte.removeIf(
                [](const TAnsagetext& e) { return e.Name.compare(MainGreeting, Qt::CaseInsensitive) == 0; });
            g.Ansagetexte.append({MainGreeting, target});
        });
    }
}

void TfrmConnection::inquiryNewCode(const QString& keys)
{
    if (keys.size() != 1 || !NewCodeKeys.contains(keys)) return;
    State.setKeys(keys == QStringLiteral("*") ? keys : State.keys() + keys);
    say();
    if (State.keys().size() == 5) {
        State.setKeys(State.keys() + QStringLiteral(":*"));
        say(Prompt::NewCodeAgain);
        FernabfrageStatus = 1231;
    }
}

void TfrmConnection::inquiryNewCodeAgain(const QString& keys)
{
    if (keys.size() != 1 || !RepeatCodeKeys.contains(keys)) return;
    State.setKeys(State.keys() + keys);
    say();
    if (State.keys().size() < 11) return;
    FernabfrageStatus = 12;
    const QString first = State.keys().section(':', 0, 0), second = State.keys().section(':', 1);
    // A code that could not be stored is not announced as accepted.
    if (first == second && saveGroupChange([&first](TMSN& g) { g.Code = first; })) {
        PlayList << inquiryGreeting(Prompt::CodeAccepted);
        State.setKeys(QStringLiteral("Code geändert"));
    } else {
        State.setKeys(QStringLiteral("neuer Code abgelehnt"));
        PlayList << inquiryGreeting(Prompt::CodeRejected);
    }
}
