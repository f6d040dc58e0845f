#include "journal/jrntransfer.h"

#include "config/MSNGruppen.h"
#include "config/Tools.h"
#include "journal/jrnops.h"
#include "store/CfgAnrufer.h"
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

// Copies the message into dir; true only when the message and each companion it has arrived, so
// that deleting the original loses nothing.
bool copyWhole(TNachricht& msg, const QString& dir)
{
    if (!msg.CopyToDirectory(dir)) return false;
    const QString base = AddBackslash(dir) + QFileInfo(msg.MsgFile).completeBaseName();
    const auto arrived = [&](bool has, const QString& source, const char* extension) {
        return !has || !QFileInfo::exists(source) || QFileInfo::exists(base + QLatin1String(extension));
    };
    return arrived(msg.Aufgenommen, msg.WavFile, ".WAV") && arrived(msg.HasMemo, msg.MemoFile, ".TXT");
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

int TTransfer::Export(const QList<TExportRow>& rows, const TOptions& options, bool& aborted)
{
    aborted = false;
    int count = 0;
    TNachricht msg(m_installDir);
    for (const TExportRow& row : rows) {
        if (options.which == TOptions::Selektiert && !row.selected) continue;
        if (!msg.Load(row.msgFile) || !inRange(msg.Datum, options)) continue;
        // The original goes only when its copy is complete.
        if (copyWhole(msg, options.path) && options.deleteOrgs && msg.Load(row.msgFile)) {
            msg.DeleteFiles();
            if (Removed) Removed(row.msgFile);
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
    TAnrufer anrufer(callerBase);
    Question notExists(m_texte.Text(QStringLiteral("ImportedCallerNotExists")));
    Question empty(m_texte.Text(QStringLiteral("ImportedCallerEmpty")));
    Question different(m_texte.Text(QStringLiteral("ImportedCallerDifferent")));
    const QDir source(options.path);
    const QStringList names =
        source.entryList({QStringLiteral("AB*.MSG")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    int count = 0;
    TNachricht msg(m_installDir);
    const QString messageDir = msg.MessageDir;
    for (const QString& name : names) {
        const QString path = source.filePath(name);
        msg = TNachricht(m_installDir);
        if (!msg.Load(path) || !inRange(msg.Datum, options)) continue;
        const QString group = options.ursprungsgruppe ? msg.Leitung : options.gruppe;
        // A group named in a file may name anything; only a plain name becomes a directory.
        if (!IsValidGroupName(group)) continue;
        msg.WavFile = existingSpelling(msg.WavFile);
        msg.MemoFile = existingSpelling(msg.MemoFile);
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
        if (copyWhole(msg, messageDir + group) && options.deleteOrgs) msg.DeleteFiles();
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
