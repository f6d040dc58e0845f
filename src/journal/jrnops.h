#pragma once
// What the journal's user does to messages, without a window: deleting to the trash with the
// questions for unheard messages, marking new or heard, the memo file, and giving a number a name.
#include "platform/Dialogs.h"
#include "ui/Texte.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class TNachricht;

namespace JournalOps {

// Adds the texts of the operations' questions and notes to a window's text table.
void AddTexte(TTexte& texte);

// A message the user chose to delete, as its row shows it.
struct TDeleteCandidate {
    QString msgFile;
    bool isNew = false;
    QString caller; // row text 3
    QString date;   // row text 1
};

// The ".MSG" paths to delete: heard messages always; a new one after the question "DeleteConfirm",
// whose All (take this and every further new one) or Ignore (keep them) is not asked again.
QStringList ChooseForDeletion(const QList<TDeleteCandidate>& candidates, Dialogs& dialogs,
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

// Sets or clears Neu on the messages that have a recording; the number written back.
int MarkMessages(const QStringList& msgFiles, bool neu, TNachricht& record);

// The memo file's text (empty when missing), and writing it whole from the field's lines.
QString ReadMemo(const QString& path);
bool WriteMemo(const QString& path, const QString& text);

// Gives the number the name in the caller directory below installDir, asking "NummerExists" while
// the number carries another name. False when the user keeps the old name.
bool AssignCallerName(const QString& installDir, const QString& name, const QString& number,
                      Dialogs& dialogs, const TTexte& texte);
// Writes the name into each listed message whose number is exactly number; progress(changed, walked)
// after each one. The number of messages changed.
int WriteCallerName(const QStringList& msgFiles, const QString& number, const QString& name,
                    TNachricht& record, const std::function<void(int, int)>& progress);

// "%s" and "%d" placeholders filled in order.
QString Fill(QString text, const QStringList& values);

} // namespace JournalOps
