/*
 * Implements the journal's message operations that need no window: the question and note texts
 * with their placeholder filler, choosing messages to delete, splitting them into trash requests,
 * moving their files to the trash, marking messages new or heard, the memo file, and naming a
 * caller's number. A deletion runs in order: ChooseForDeletion asks each message's current state
 * of a TResolve (ResolveFromStore reads it from the store), and the chosen paths go through
 * TRecycler::Recycle, possibly several times, then Finish. The TNachricht passed to
 * ResolveFromStore, MarkMessages and WriteCallerName is shared scratch: it is loaded anew for each
 * file and holds the last one afterwards.
 */
#include "journal/jrnops.h"

#include "config/Tools.h"
#include "journal/jrnlist.h"
#include "platform/AtomicFile.h"
#include "platform/TextCodec.h"
#include "platform/Trash.h"
#include "store/CfgAnrufer.h"
#include "store/MessageOwner.h"
#include "store/StoreFiles.h"
#include "store/abNachricht.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace JournalOps {

// Empty unless set; when set, RecycleMessages calls it with each path once that file has been
// moved to the trash or removed.
std::function<void(const QString&)> AfterRecycledFile;

namespace {

// A memo is typed text; a file far larger than anyone types is not read into the field.
constexpr qint64 maxMemoSize = 16 << 20;

// Cuts at the last dot only: "A.B.MSG" gives "A.B"; a name without a dot comes back whole.
QString baseOf(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf('.');
    return dot < 0 ? fileName : fileName.left(dot);
}

// The files of a message: every name in its directory with the message's base name and any
// extension, compared without case as the files' first home did; the ".MSG" itself last.
QStringList filesOf(const QString& msgFile)
{
    const QFileInfo info(msgFile);
    const QString base = baseOf(info.fileName());
    QStringList companions;
    QString message;
    const QDir dir = info.dir();
    // Hidden and system entries are listed too, so that no companion file is left behind.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        // A name without a dot is skipped even when it equals the base, so a bare "X" beside
        // "X.MSG" stays.
        if (baseOf(name).compare(base, Qt::CaseInsensitive) != 0 || !name.contains('.')) continue;
        const QString path = dir.filePath(name);
        // Only the first case-insensitive match counts as the message; on a case-sensitive file
        // system a second spelling is treated as a companion.
        if (name.compare(info.fileName(), Qt::CaseInsensitive) == 0 && message.isEmpty())
            message = path;
        else
            companions << path;
    }
    // The message goes last; when it is not in the directory, only the companions are returned.
    if (!message.isEmpty()) companions << message;
    return companions;
}

} // namespace

void AddTexte(TTexte& texte)
{
    // Each key's text may hold "%s" or "%d" placeholders that Fill replaces in order.
    const std::pair<const char*, const char*> entries[] = {
        {"DelMessages", "angewählte Nachrichten wirklich löschen?"},
        {"DeleteConfirm", "Die Nachricht von %s (%s) wurde noch nicht abgehört. Trotzdem löschen?"},
        {"Name>Nummer", "Teilnehmername für %s"},
        {"GetName", "Name:"},
        {"RefreshAnrufer", "Aktualisiere Anruferdatenbank..."},
        {"NummerExists", "Der angegebenen Nummer ist bereits ein Name (%s) zugewiesen. Diese Zuweisung aufheben?"},
        {"AnruferWriteFailed", "Das Anruferverzeichnis \"%s\" kann nicht geschrieben werden."},
        {"RefreshMsgs", "%d von %d Nachrichten aktualisiert"},
        {"GruppeDelete", "Soll die Gruppe \"%s\" mit allen eventuell vorhandenen Nachrichten wirklich gelöscht werden?"},
        {"GruppeDeleteFailed", "Konnte die Gruppe \"%s\" nicht komplett löschen, da noch Nachrichten vorhanden sind."},
        {"MemoCaption", "Memo zum Anruf vom %s"},
        {"MemoMessageGone", "Die Nachricht von %s ist nicht mehr vorhanden. Das Memo wurde nicht gespeichert."},
        {"MemoWriteFailed", "Das Memo zur Nachricht von %s kann nicht gespeichert werden (Fehler beim Schreiben von \"%s\")."},
        {"PrintHeader", " |Datum / Uhrzeit|Dauer|Anrufer|Leitung"},
        {"PrintingPage", "Aufbereitung der Seite %d ..."},
        {"Printing", "Druck läuft ..."},
        {"NoTrash", "Der Papierkorb ist nicht verfügbar. Nachrichten endgültig löschen?"},
        {"MessagesInUse", "%d Nachrichten werden gerade aufgenommen und wurden nicht gelöscht."},
        {"MarkInUse", "%d Nachrichten werden gerade aufgenommen und wurden nicht geändert."},
        {"MemoDiscard", "Das Memo zur Nachricht von %s ist nicht gespeichert. Änderungen verwerfen?"},
        {"MemoInUse", "Die Nachricht von %s wird gerade aufgenommen. Das Memo wurde nicht geändert."},
    };
    // Both strings are decoded from UTF-8 because the texts hold umlauts.
    for (const auto& [key, text] : entries) texte.Add(QString::fromUtf8(key), QString::fromUtf8(text));
}

// Each value replaces the earliest "%s" or "%d" at or after from. Example: "%d von %d Nachrichten"
// with {"3", "10"}: "%d" at 0 gives "3 von %d Nachrichten" and from 1; the next "%d" at 6 gives "3
// von 10 Nachrichten". Surplus values are dropped; surplus placeholders stay.
QString Fill(QString text, const QStringList& values)
{
    qsizetype from = 0;
    for (const QString& value : values) {
        const qsizetype s = text.indexOf(QLatin1String("%s"), from);
        const qsizetype d = text.indexOf(QLatin1String("%d"), from);
        const qsizetype at = s < 0 ? d : (d < 0 ? s : std::min(s, d));
        if (at < 0) break;
        text.replace(at, 2, value);
        from = at + value.size(); // a value holding "%s" is not filled again
    }
    return text;
}

TResolve ResolveFromStore(const TJournalList& list, TNachricht& record, const QHash<QString, qint64>& callTimes)
{
    // list and record are held by reference and must outlive the returned resolver; callTimes is
    // copied into it.
    return [&list, &record, callTimes](const QString& msgFile) -> std::optional<TDeleteCandidate> {
        if (!record.Load(msgFile)) {
            // A file that exists but cannot be loaded is still deleted, as a heard message with
            // empty caller and date, so it is never asked about.
            if (!QFileInfo::exists(msgFile)) return std::nullopt;
            return TDeleteCandidate{msgFile, false, {}, {}};
        }
        const auto chosen = callTimes.constFind(msgFile);
        // Only files listed in callTimes are checked; a different stored time means the row's call
        // is no longer under this name.
        if (chosen != callTimes.constEnd() && *chosen != DatumKey(record.Datum)) return std::nullopt;
        const TJournalRow row = list.MakeRow(record, QFileInfo(msgFile).dir().dirName());
        // isNew comes from the row's image, caller and date from the texts its columns would show,
        // so the question matches the list.
        return TDeleteCandidate{msgFile, IsNewImage(row.image), list.Text(row, ColAnrufer), list.Text(row, ColDatum)};
    };
}

QStringList ChooseForDeletion(const QStringList& msgFiles, const TResolve& resolve, Dialogs& dialogs,
                              const TTexte& texte)
{
    using B = Dialogs::Button;
    QStringList chosen;
    // Once last is All or Ignore no further question is asked, so that answer holds for every
    // later new message.
    B last = B::Yes;
    for (const QString& msgFile : msgFiles) {
        const std::optional<TDeleteCandidate> c = resolve(msgFile);
        if (!c) continue;
        if (c->isNew && last != B::All && last != B::Ignore)
            last = dialogs.ask(QString(), Fill(texte.Text(QStringLiteral("DeleteConfirm")), {c->caller, c->date}),
                               {B::Yes, B::No, B::Ignore, B::All}, Dialogs::Icon::Question);
        // Heard messages are always taken; a new one with Yes or All; No drops only this one,
        // Ignore this and every later new one.
        if (!c->isNew || last == B::Yes || last == B::All) chosen << c->msgFile;
    }
    return chosen;
}

QList<QStringList> DeletionRequests(const QStringList& msgFiles, int limit)
{
    QList<QStringList> requests;
    QStringList request;
    qsizetype length = 0;
    for (const QString& file : msgFiles) {
        // The request names the message as "<base>.*" with a terminating zero.
        request << file;
        // The base name plus three for ".*" and the terminator.
        length += baseOf(file).size() + 3;
        if (length > limit) {
            requests << request;
            request.clear();
            length = 0;
        }
    }
    // The remainder becomes the last request; an empty input gives no requests.
    if (!request.isEmpty()) requests << request;
    return requests;
}

TRecycleOutcome RecycleMessages(const QStringList& msgFiles, const std::function<bool()>& deleteForGood)
{
    TRecycleOutcome outcome;
    for (const QString& msgFile : msgFiles) {
        // Held while its files go, so that no call starts recording into them meanwhile.
        const TRemovalClaim claim(msgFile);
        if (!claim.Granted()) {
            // A message a running call holds is counted and none of its files are touched.
            ++outcome.skipped;
            continue;
        }
        for (const QString& file : filesOf(msgFile)) {
            // The trash is tried first; only when it fails is deleteForGood consulted and, on
            // true, the file removed. When both fail, the message counts as kept and its remaining
            // files, the ".MSG" among them, stay.
            if (!Trash::moveToTrash(file) && !(deleteForGood && deleteForGood() && QFile::remove(file))) {
                ++outcome.kept;
                break;
            }
            if (AfterRecycledFile) AfterRecycledFile(file);
        }
    }
    return outcome;
}

void TRecycler::Recycle(const QStringList& msgFiles)
{
    // The question is asked only the first time the trash fails; the stored answer then serves
    // every later file and every later Recycle call on this recycler.
    const TRecycleOutcome outcome = RecycleMessages(msgFiles, [this] {
        if (!m_forGood)
            m_forGood = m_dialogs.ask(QString(), m_texte.Text(QStringLiteral("NoTrash")),
                                      {Dialogs::Button::Yes, Dialogs::Button::No},
                                      Dialogs::Icon::Question) == Dialogs::Button::Yes;
        return *m_forGood;
    });
    // Summed over all Recycle calls, so Finish reports the whole deletion.
    m_outcome.skipped += outcome.skipped;
    m_outcome.kept += outcome.kept;
}

void TRecycler::Finish()
{
    // Only messages left to a running call are reported; the kept count is available only through
    // Outcome().
    if (m_outcome.skipped > 0)
        m_dialogs.info(Fill(m_texte.Text(QStringLiteral("MessagesInUse")), {QString::number(m_outcome.skipped)}));
}

int MarkMessages(const QStringList& msgFiles, bool neu, TNachricht& record, int* owned)
{
    int changed = 0;
    for (const QString& file : msgFiles) {
        // Unreadable messages and messages without a recording are skipped; one already in the
        // wanted state is neither written nor counted.
        if (!record.Load(file) || !record.Aufgenommen) continue;
        if (record.Neu == neu) continue;
        // The call writes its message at its end, over whatever was written meanwhile.
        if (TMessageOwner::IsOwned(file)) {
            // owned may be null when the caller does not need the count.
            if (owned) ++*owned;
            continue;
        }
        record.Neu = neu;
        // Counted only when the write succeeds.
        if (record.Save()) ++changed;
    }
    return changed;
}

QString ReadMemo(const QString& path)
{
    QByteArray bytes;
    // A missing file, a failed read or one over maxMemoSize gives an empty memo.
    if (!StoreFiles::readBounded(path, maxMemoSize, bytes)) return QString();
    // The field shows the file's lines: the end of the last one opens no empty line.
    QStringList lines;
    // Decoded with the store's codec, then split into lines and joined with '\n' for the field.
    StoreFiles::forEachLine(TextCodec::decode(bytes), [&](QStringView line) { lines << line.toString(); });
    return lines.join('\n');
}

bool WriteMemo(const QString& path, const QString& text)
{
    QStringList lines;
    // Split the same way ReadMemo splits, so a memo read and written back keeps its lines.
    StoreFiles::forEachLine(text, [&](QStringView line) { lines << line.toString(); });
    QString joined;
    // Each line ends in "\r\n", the last one included.
    for (const QString& line : lines) joined += line + QStringLiteral("\r\n");
    // Written through AtomicFile, encoded with the same codec ReadMemo decodes with; false when
    // the write fails.
    return AtomicFile::write(path, TextCodec::encode(joined));
}

bool AssignCallerName(const QString& installDir, const QString& name, const QString& number, Dialogs& dialogs,
                      const TTexte& texte)
{
    QStringList givenUp; // the old names the user agreed to lift
    for (;;) {
        TAnrufer anrufer(installDir); // as it is now, not as it was before the question
        bool added = anrufer.Add(name, number);
        QString existing;
        // Each refusal looks up the number's current name: a name already given up is deleted and
        // Add retried, and a name not yet given up leaves the loop to ask. Example: the number
        // holds "A": the first pass asks, Yes adds "A" to givenUp, and the next pass re-reads the
        // directory, deletes "A" and adds the new name.
        while (!added) {
            existing = anrufer.NameOf(number);
            if (existing.isEmpty()) return false; // refused for a reason no question can lift
            if (!givenUp.contains(existing)) break;
            anrufer.DeleteName(existing);
            added = anrufer.Add(name, number);
        }
        if (added) {
            if (anrufer.Save()) {
                // The saved directory is checked for the number carrying name; if it does not, the
                // loop starts again from a fresh read.
                if (anrufer.Names(number, name)) return true;
                continue; // another program named the number meanwhile: asked about that name now
            }
            anrufer.Modified = false; // told here, not tried again as it closes
            dialogs.error(Fill(texte.Text(QStringLiteral("AnruferWriteFailed")), {anrufer.FileName}),
                          {Dialogs::Button::OK});
            return false;
        }
        // No, or any answer but Yes, keeps the old name and ends with false.
        if (dialogs.ask(QString(), Fill(texte.Text(QStringLiteral("NummerExists")), {existing}),
                        {Dialogs::Button::Yes, Dialogs::Button::No}, Dialogs::Icon::Question) != Dialogs::Button::Yes)
            return false;
        givenUp << existing;
    }
}

int WriteCallerName(const QStringList& msgFiles, const QString& number, const QString& name, TNachricht& record,
                    const std::function<void(int, int)>& progress)
{
    int changed = 0;
    int walked = 0;
    for (const QString& file : msgFiles) {
        // walked counts every file, skipped ones included; changed counts only successful writes.
        // Example: three files where the second has another number report (1, 1), (1, 2), (2, 3).
        ++walked;
        if (record.Load(file) && record.Nummer == number && !TMessageOwner::IsOwned(file)) {
            record.Anrufer = name;
            if (record.Save()) ++changed;
        }
        if (progress) progress(changed, walked);
    }
    return changed;
}

} // namespace JournalOps
