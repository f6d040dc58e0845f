/*
 * A non-modal dialog that shows, edits and deletes the memo of one message. Open loads the message
 * record, remembers its file and time, and fills the caption, the read-only caller field and the
 * memo text. SaveClick and DeleteClick each load the message again, refuse when TMessageOwner
 * reports it owned, touch only the memo file, and report through MemoChanged with the message's
 * Leitung before closing the dialog.
 */
#include "journal/jrnmemo.h"

#include "journal/jrnops.h"
#include "platform/Dialogs.h"
#include "platform/Regional.h"
#include "store/MessageOwner.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

TfrmMemo::TfrmMemo(const QString& installDir, const TTexte& texte, QWidget* parent)
    : QDialog(parent), Nachricht(installDir), m_texte(texte)
{
    setObjectName(QStringLiteral("frmMemo"));
    setWindowTitle(QStringLiteral("Nachrichtenmemo"));
    setModal(false);
    edAnrufer = new QLineEdit;
    edAnrufer->setReadOnly(true);
    memo = new QPlainTextEdit;
    btSpeichern = new QPushButton(QStringLiteral("&Speichern"));
    btLoeschen = new QPushButton(QStringLiteral("&Löschen"));
    btAbbruch = new QPushButton(QStringLiteral("&Abbruch"));
    btSpeichern->setDefault(true);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(btSpeichern, QDialogButtonBox::AcceptRole);
    buttons->addButton(btLoeschen, QDialogButtonBox::DestructiveRole);
    buttons->addButton(btAbbruch, QDialogButtonBox::RejectRole);
    auto* caller = new QFormLayout;
    caller->addRow(QStringLiteral("Anrufer : "), edAnrufer);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(caller);
    layout->addWidget(memo, 1);
    layout->addWidget(buttons);
    resize(420, 260);
    connect(btSpeichern, &QPushButton::clicked, this, &TfrmMemo::SaveClick);
    connect(btLoeschen, &QPushButton::clicked, this, &TfrmMemo::DeleteClick);
    connect(btAbbruch, &QPushButton::clicked, this, &QDialog::reject);
}

bool TfrmMemo::Open(const QString& msgFile)
{
    m_msgFile = msgFile;
    // The path is stored before loading, so after a failed load m_msgFile names the new message
    // while the fields still hold the previous one.
    if (!Nachricht.Load(msgFile)) return false;
    // SaveClick compares the reloaded time against this value.
    m_datum = Nachricht.Datum;
    const Regional& regional = Regional::current();
    setWindowTitle(JournalOps::Fill(m_texte.Text(QStringLiteral("MemoCaption")),
                                    {regional.formatDateTime(Nachricht.Datum)}));
    edAnrufer->setText(Nachricht.CallerText());
    memo->setPlainText(Nachricht.HasMemo && QFileInfo::exists(Nachricht.MemoFile)
                           ? JournalOps::ReadMemo(Nachricht.MemoFile)
                           : QString());
    // The freshly loaded text counts as unmodified, so the document's modified flag reflects only
    // the user's edits.
    memo->document()->setModified(false);
    return true;
}

void TfrmMemo::Error(const QString& key)
{
    // Without a dialogs object the error goes unshown, but the caller still returns without
    // closing.
    if (dialogs)
        dialogs->error(JournalOps::Fill(m_texte.Text(key), {edAnrufer->text(), Nachricht.MemoFile}),
                       {Dialogs::Button::OK});
}

void TfrmMemo::SaveClick()
{
    // The message as it is now: the memo file is all this dialog writes, so nothing changed on the
    // message meanwhile (heard, named) is undone, and a deleted message does not come back. A call
    // filed under the freed name since is another message: its time tells.
    if (!Nachricht.Load(m_msgFile) || Nachricht.Datum != m_datum) {
        Error(QStringLiteral("MemoMessageGone"));
        return;
    }
    if (TMessageOwner::IsOwned(m_msgFile)) {
        Error(QStringLiteral("MemoInUse"));
        return;
    }
    // This is read before the write, so MemoChanged fires only when a message gains its first
    // memo. Rewriting an existing memo closes the dialog without a notice.
    const bool first = !Nachricht.HasMemo;
    if (!JournalOps::WriteMemo(Nachricht.MemoFile, memo->toPlainText())) {
        Error(QStringLiteral("MemoWriteFailed"));
        return;
    }
    // Deleted while the memo was written: no memo stays behind without its message.
    if (!QFileInfo::exists(m_msgFile)) {
        QFile::remove(Nachricht.MemoFile);
        Error(QStringLiteral("MemoMessageGone"));
        return;
    }
    Nachricht.HasMemo = true;
    if (first && MemoChanged) MemoChanged(Nachricht.Leitung);
    accept();
}

void TfrmMemo::DeleteClick()
{
    if (TMessageOwner::IsOwned(m_msgFile)) {
        Error(QStringLiteral("MemoInUse"));
        return;
    }
    memo->clear();
    // HasMemo is cleared even when the load fails. No file is removed then.
    if (Nachricht.Load(m_msgFile) && Nachricht.HasMemo) QFile::remove(Nachricht.MemoFile);
    Nachricht.HasMemo = false;
    // Unlike saving, deleting always notifies, even when the message had no memo.
    if (MemoChanged) MemoChanged(Nachricht.Leitung);
    accept();
}
