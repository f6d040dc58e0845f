#pragma once
// What the journal's user does to messages, without a window: deleting to the trash with the
// questions for unheard messages, marking new or heard, the memo file, and giving a number a name.
#include "platform/Dialogs.h"
#include "ui/Texte.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class TJournalList;
class TNachricht;

namespace JournalOps {

// Adds the texts of the operations' questions and notes to a window's text table.
void AddTexte(TTexte& texte);

// A message the user chose to delete, as it is stored when its turn comes.
struct TDeleteCandidate {
    QString msgFile;
    bool isNew = false;
    QString caller; // row text 3
    QString date;   // row text 1
};
// The message named by its ".MSG" path as stored now, told as its row would show it: nullopt when it
// is gone. A file that exists but cannot be read is no new message (nothing to ask about). Where
// callTimes gives the call's time (a row's datumKey), a message of another time under the name is a
// call filed there since: the one chosen is gone.
using TResolve = std::function<std::optional<TDeleteCandidate>(const QString& msgFile)>;
TResolve ResolveFromStore(const TJournalList& list, TNachricht& record, const QHash<QString, qint64>& callTimes = {});

// The ".MSG" paths to delete: heard messages always; a new one after the question "DeleteConfirm",
// whose All (take this and every further new one) or Ignore (keep them) is not asked again. Each
// message is resolved when its turn comes, after the questions before it: one gone meanwhile is
// skipped, one heard meanwhile needs no question, one that became new does.
QStringList ChooseForDeletion(const QStringList& msgFiles, const TResolve& resolve, Dialogs& dialogs,
                              const TTexte& texte);

// The requests of at most limit characters (each name with its terminator) that the messages are
// handed to the trash in; a single longer name makes a request of its own.
constexpr int RequestLimit = 4000;
QList<QStringList> DeletionRequests(const QStringList& msgFiles, int limit = RequestLimit);

// What became of messages handed to the trash.
struct TRecycleOutcome {
    int skipped = 0; // a running call is recording them: left alone
    int kept = 0;    // the trash could not take them and they were not to be deleted for good
};
// Moves each message's files (every extension of its base name, in any case) to the trash. The ".MSG"
// goes last: while it is there its name is taken, so a new message written meanwhile cannot get the
// name and lose its recording to this deletion. What the trash cannot take is removed only when
// deleteForGood (asked then) says so; without it, it stays.
TRecycleOutcome RecycleMessages(const QStringList& msgFiles, const std::function<bool()>& deleteForGood = {});

// One deletion's dealings with the user: whether to delete for good when there is no usable trash,
// asked once ("NoTrash"), and a note on the messages left to a running call ("MessagesInUse").
class TRecycler {
public:
    TRecycler(Dialogs& dialogs, const TTexte& texte) : m_dialogs(dialogs), m_texte(texte) {}
    void Recycle(const QStringList& msgFiles);
    void Finish();
    const TRecycleOutcome& Outcome() const { return m_outcome; }

private:
    Dialogs& m_dialogs;
    const TTexte& m_texte;
    TRecycleOutcome m_outcome;
    std::optional<bool> m_forGood;
};
// Called after each file is gone (tests put a writing server in between).
extern std::function<void(const QString& file)> AfterRecycledFile;

// Sets or clears Neu on the messages that have a recording, each read as it is now and written back
// at once; the number written. A message a running call records is left to it (counted in owned).
int MarkMessages(const QStringList& msgFiles, bool neu, TNachricht& record, int* owned = nullptr);

// The memo file's text (empty when missing), and writing it whole from the field's lines.
QString ReadMemo(const QString& path);
bool WriteMemo(const QString& path, const QString& text);

// Gives the number the name in the caller directory below installDir, asking "NummerExists" while
// the number carries another name. The directory is read again after each question and written at
// once under its lock, so that what another program wrote meanwhile stays; a name another program
// gave the number meanwhile is asked about in turn. False when the user keeps the old name
// or the directory cannot be written (after the error "AnruferWriteFailed").
bool AssignCallerName(const QString& installDir, const QString& name, const QString& number,
                      Dialogs& dialogs, const TTexte& texte);
// Writes the name into each listed message whose number is exactly number, each read as it is now
// and not recorded by a running call; progress(changed, walked) after each one. The number written.
int WriteCallerName(const QStringList& msgFiles, const QString& number, const QString& name,
                    TNachricht& record, const std::function<void(int, int)>& progress);

// "%s" and "%d" placeholders filled in order.
QString Fill(QString text, const QStringList& values);

} // namespace JournalOps
