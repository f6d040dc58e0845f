#pragma once
// Copying messages out of the store into a plain directory (export) and from such a directory into
// the store (import), with the choice of messages, the deletion of the originals, the target group
// and the reconciling of caller names; without a window.
#include "platform/Dialogs.h"
#include "ui/Texte.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>

class TNachricht;

namespace JournalTransfer {

void AddTexte(TTexte& texte);

// A name a group may have: not blank, none of \ / : * ? " < > |, not "." or "..".
bool IsValidGroupName(const QString& name);

struct TOptions {
    enum Which { Alle, Selektiert, NachDatum };
    Which which = Selektiert;
    QDateTime von, bis; // both ends belong to the range
    bool deleteOrgs = false;
    bool ursprungsgruppe = true; // import: the group in the message, else gruppe
    QString gruppe;
    bool callerEqualize = false;
    QString path; // the export or import directory
};

struct TExportRow {
    QString msgFile;
    bool selected = false;
};

class TTransfer {
public:
    TTransfer(const QString& installDir, Dialogs& dialogs, const TTexte& texte);

    // Asked after each message; true stops the run.
    std::function<bool()> AbortRequested;
    // The running count after each message.
    std::function<void(int)> Progress;
    // Export with deletion: the row's message left the store.
    std::function<void(const QString& msgFile)> Removed;

    // The number of messages copied; aborted tells whether the run stopped early. A message whose
    // name another message holds in the target takes the next free number of its day there.
    int Export(const QList<TExportRow>& rows, const TOptions& options, bool& aborted);
    // callerBase: the directory whose caller directory is reconciled with.
    int Import(const TOptions& options, const QString& callerBase, bool& aborted);

    // Of the last run: messages whose copy failed (their originals stay), messages a running call is
    // recording (left alone), and whether the run was refused before anything was copied because
    // source and target are one folder and the originals were to be deleted.
    int Failed = 0;
    int Skipped = 0;
    bool Refused = false;

private:
    bool inRange(const QDateTime& datum, const TOptions& options) const;
    void startRun();
    bool refuseSameFolder(const QString& source, const QString& target, const TOptions& options);
    bool copy(TNachricht& msg, const QString& dir);

    QString m_installDir;
    Dialogs& m_dialogs;
    const TTexte& m_texte;
};

} // namespace JournalTransfer
