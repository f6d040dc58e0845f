#include "journal/jrntransfer.h"

#include "config/MSNGruppen.h"
#include "config/Tools.h"
#include "journal/jrnops.h"
#include "store/CfgAnrufer.h"
#include "store/MessageOwner.h"
#include "store/abNachricht.h"

#include <QDir>
#include <QFileInfo>

namespace JournalTransfer {

namespace {

using B = Dialogs::Button;

// A companion the record names by the store's spelling, found in whatever case it was written.
QString existingSpelling(const QString& path)
{
    if (path.isEmpty() || QFileInfo::exists(path)) return path;
    const QFileInfo info(path);
    for (const QString& name : info.dir().entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name.compare(info.fileName(), Qt::CaseInsensitive) == 0) return info.dir().filePath(name);
    return path;
}

// The record's recording and memo as they are spelled on disk: one written as ".wav" or ".txt" is
// the message's as much as one in capitals.
void findCompanions(TNachricht& msg)
{
    msg.WavFile = existingSpelling(msg.WavFile);
    msg.MemoFile = existingSpelling(msg.MemoFile);
    msg.HasMemo = msg.HasMemo || QFileInfo::exists(msg.MemoFile);
}

// The ".MSG" of this name in dir, in whatever case it was written; empty when there is none.
QString messageNamed(const QString& dir, const QString& fileName)
{
    const QString path = existingSpelling(QDir(dir).filePath(fileName));
    return QFileInfo(path).isFile() ? path : QString();
}

// Whether the file in the target is a copy of this message (from an earlier export, say), which the
// new copy may replace; a message the reconciling gave another caller name is still the same call.
bool sameCall(const TNachricht& msg, const QString& existing, const QString& installDir)
{
    if (TMessageOwner::IsOwned(existing)) return false;
    TNachricht there(installDir);
    return there.Load(existing) && there.Datum == msg.Datum && there.Dauer == msg.Dauer &&
           there.Nummer == msg.Nummer && there.MSN == msg.MSN && there.Leitung == msg.Leitung &&
           there.Aufgenommen == msg.Aufgenommen;
}

// A copy of this call already in dir, under whatever number of its day it got there.
QString sameCallIn(const QString& dir, const TNachricht& msg, const QString& installDir)
{
    const QString stem = QStringLiteral("AB") + msg.Datum.toString(QStringLiteral("yyMMdd"));
    const QDir folder(dir);
    for (const QString& name : folder.entryList({stem + QStringLiteral("*.MSG")}, QDir::Files))
        if (sameCall(msg, folder.filePath(name), installDir)) return folder.filePath(name);
    return QString();
}

QString canonicalDir(const QString& dir)
{
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(dir).absolutePath()) : canonical;
}

// One of the three reconciling questions with its own memory of All and Ignore.
class Question {
public:
    explicit Question(QString text) : m_text(std::move(text)) {}
    bool Take(Dialogs& dialogs, const QStringList& values)
    {
        if (m_last != B::All && m_last != B::Ignore)
            m_last = dialogs.ask(QString(), JournalOps::Fill(m_text, values), {B::Yes, B::No, B::Ignore, B::All},
                                 Dialogs::Icon::Question);
        return m_last == B::Yes || m_last == B::All;
    }

private:
    QString m_text;
    B m_last = B::Yes;
};

} // namespace

void AddTexte(TTexte& texte)
{
    const std::pair<const char*, const char*> entries[] = {
        {"Import", "Import von Nachrichten"},
        {"Export", "Export von Nachrichten"},
        {"ImportDir", "Importverzeichnis:"},
        {"ExportDir", "Exportverzeichnis:"},
        {"ImportSelect", "Importverzeichnis auswählen:"},
        {"ExportSelect", "Exportverzeichnis auswählen:"},
        {"InvalidGruppe", "\"%s\" ist kein gültiger Gruppenname (bitte ohne \\/:*?\"<>|)"},
        {"ImportFailed", "Import wurde abgebrochen!"},
        {"ExportFailed", "Export wurde abgebrochen!"},
        {"ImportCount", "Es wurden %d Nachrichten importiert!"},
        {"ExportCount", "Es wurden %d Nachrichten exportiert!"},
        {"ImportedCallerNotExists", "Der Anrufer \"%s\" existiert noch nicht in der Anruferdatenbank. Hinzufügen?"},
        {"ImportedCallerEmpty", "Der unbekannt Anrufer mit der Nummer \"%s\" ist in der Anruferdatenbank unter dem "
                                "Namen \"%s\" gespeichert. Importierte Nachricht aktualisieren?"},
        {"SameFolder", "Herkunfts- und Zielordner sind derselbe Ordner (%s). Mit \"aus Herkunftsordner löschen\" "
                       "gingen die Nachrichten verloren; bitte einen anderen Ordner wählen."},
        {"CopyFailed", "%d Nachrichten konnten nicht kopiert werden und blieben, wo sie waren."},
        {"TransferInUse", "%d Nachrichten werden gerade aufgenommen und wurden übersprungen."},
        {"ImportedCallerDifferent", "Der Anrufer \"%s\" ist in der Anruferdatenbank unter dem Namen \"%s\" "
                                    "gespeichert. Importierte Nachricht aktualisieren?"},
    };
    for (const auto& [key, text] : entries) texte.Add(QString::fromUtf8(key), QString::fromUtf8(text));
}

bool IsValidGroupName(const QString& name)
{
    for (QChar c : QStringLiteral("\\/:*?\"<>|"))
        if (name.contains(c)) return false;
    return TMSNGruppen::IsValidKeyName(name);
}

TTransfer::TTransfer(const QString& installDir, Dialogs& dialogs, const TTexte& texte)
    : m_installDir(installDir), m_dialogs(dialogs), m_texte(texte)
{
}

bool TTransfer::inRange(const QDateTime& datum, const TOptions& options) const
{
    return options.which != TOptions::NachDatum || (options.von <= datum && datum <= options.bis);
}

void TTransfer::startRun()
{
    Failed = 0;
    Skipped = 0;
    Refused = false;
}

bool TTransfer::refuseSameFolder(const QString& source, const QString& target, const TOptions& options)
{
    if (!options.deleteOrgs || canonicalDir(source) != canonicalDir(target)) return false;
    m_dialogs.error(JournalOps::Fill(m_texte.Text(QStringLiteral("SameFolder")), {QDir::toNativeSeparators(target)}),
                    {B::Cancel});
    Refused = true;
    return true;
}

// Copies the message into dir; true only when the message and each companion it has arrived, so
// that deleting the original loses nothing. Another message of the same name there keeps its files.
bool TTransfer::copy(TNachricht& msg, const QString& dir)
{
    if (IsBlank(dir)) return false;
    QString name = QFileInfo(msg.MsgFile).fileName();
    const QString existing = messageNamed(dir, name);
    if (!existing.isEmpty()) {
        if (QFileInfo(existing).canonicalFilePath() == QFileInfo(msg.MsgFile).canonicalFilePath()) return true;
        const QString again = sameCallIn(dir, msg, m_installDir);
        name = QFileInfo(again.isEmpty() ? msg.FreeNameIn(dir) : again).fileName();
    }
    if (!msg.CopyToDirectory(dir, name)) return false;
    const QString base = AddBackslash(dir) + QFileInfo(name).completeBaseName();
    const auto arrived = [&](bool has, const QString& source, const char* extension) {
        return !has || !QFileInfo::exists(source) || QFileInfo::exists(base + QLatin1String(extension));
    };
    return arrived(msg.Aufgenommen, msg.WavFile, ".WAV") && arrived(msg.HasMemo, msg.MemoFile, ".TXT");
}

int TTransfer::Export(const QList<TExportRow>& rows, const TOptions& options, bool& aborted)
{
    aborted = false;
    startRun();
    QList<TExportRow> taking;
    for (const TExportRow& row : rows)
        if (options.which != TOptions::Selektiert || row.selected) taking << row;
    for (const TExportRow& row : taking)
        if (refuseSameFolder(QFileInfo(row.msgFile).absolutePath(), options.path, options)) return 0;
    int count = 0;
    TNachricht msg(m_installDir);
    for (const TExportRow& row : taking) {
        if (!msg.Load(row.msgFile) || !inRange(msg.Datum, options)) continue;
        // Its recording is not finished: neither copied nor taken from the call.
        if (TMessageOwner::IsOwned(row.msgFile)) {
            ++Skipped;
            continue;
        }
        findCompanions(msg);
        if (!copy(msg, options.path)) {
            ++Failed;
            continue;
        }
        // The original goes only when its copy is complete.
        if (options.deleteOrgs && msg.Load(row.msgFile)) {
            findCompanions(msg);
            if (msg.DeleteFiles()) {
                if (Removed) Removed(row.msgFile);
            } else {
                ++Skipped;
            }
        }
        ++count;
        if (Progress) Progress(count);
        if (AbortRequested && AbortRequested()) {
            aborted = true;
            break;
        }
    }
    return count;
}

int TTransfer::Import(const TOptions& options, const QString& callerBase, bool& aborted)
{
    aborted = false;
    startRun();
    TAnrufer anrufer(callerBase);
    Question notExists(m_texte.Text(QStringLiteral("ImportedCallerNotExists")));
    Question empty(m_texte.Text(QStringLiteral("ImportedCallerEmpty")));
    Question different(m_texte.Text(QStringLiteral("ImportedCallerDifferent")));
    const QDir source(options.path);
    const QStringList names =
        source.entryList({QStringLiteral("AB*.MSG")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    TNachricht msg(m_installDir);
    const QString messageDir = msg.MessageDir;
    const auto targetGroup = [&](const TNachricht& m) { return options.ursprungsgruppe ? m.Leitung : options.gruppe; };
    // Moving messages onto themselves would delete the only copy: refused before anything happens.
    if (options.deleteOrgs) {
        for (const QString& name : names) {
            if (!msg.Load(source.filePath(name)) || !IsValidGroupName(targetGroup(msg))) continue;
            if (refuseSameFolder(options.path, messageDir + targetGroup(msg), options)) return 0;
        }
    }
    int count = 0;
    for (const QString& name : names) {
        const QString path = source.filePath(name);
        msg = TNachricht(m_installDir);
        if (!msg.Load(path) || !inRange(msg.Datum, options)) continue;
        const QString group = targetGroup(msg);
        // A group named in a file may name anything; only a plain name becomes a directory.
        if (!IsValidGroupName(group)) continue;
        // Importing out of the store itself: a message still being recorded stays where it is.
        if (TMessageOwner::IsOwned(path)) {
            ++Skipped;
            continue;
        }
        findCompanions(msg);
        if (options.callerEqualize) {
            const QString known = anrufer.NameOf(msg.Nummer);
            if (IsBlank(known) && !IsBlank(msg.Anrufer)) {
                if (notExists.Take(m_dialogs, {msg.CallerText()})) anrufer.Add(msg.Anrufer, msg.Nummer);
            } else if (!IsBlank(known) && IsBlank(msg.Anrufer) && !IsBlank(msg.Nummer)) {
                if (empty.Take(m_dialogs, {msg.Nummer, known})) msg.Anrufer = known;
            } else if (!IsBlank(known) && !IsBlank(msg.Anrufer) && msg.Anrufer != known) {
                if (different.Take(m_dialogs, {msg.CallerText(), known})) msg.Anrufer = known;
            }
        }
        // The recording and memo are copied first and the message written last, each whole: a run
        // stopped at any point leaves no message without its files.
        if (!copy(msg, messageDir + group)) {
            ++Failed;
            continue;
        }
        if (options.deleteOrgs && !msg.DeleteFiles()) ++Skipped;
        ++count;
        if (Progress) Progress(count);
        if (AbortRequested && AbortRequested()) {
            aborted = true;
            break;
        }
    }
    return count; // the caller directory is written back as it closes, also after an abort
}

} // namespace JournalTransfer
