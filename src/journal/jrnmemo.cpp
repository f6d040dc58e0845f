#include "journal/jrnmemo.h"

#include "journal/jrnops.h"
#include "platform/Regional.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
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

void TfrmMemo::Open(const QString& msgFile)
{
    Nachricht.Load(msgFile);
    const Regional& regional = Regional::current();
    setWindowTitle(JournalOps::Fill(m_texte.Text(QStringLiteral("MemoCaption")),
                                    {regional.formatDateTime(Nachricht.Datum)}));
    edAnrufer->setText(Nachricht.CallerText());
    memo->setPlainText(Nachricht.HasMemo && QFileInfo::exists(Nachricht.MemoFile)
                           ? JournalOps::ReadMemo(Nachricht.MemoFile)
                           : QString());
}

void TfrmMemo::SaveClick()
{
    if (!RowSelected || RowSelected()) {
        if (!Nachricht.HasMemo) {
            Nachricht.AttachMemo();
            if (MemoChanged) MemoChanged(Nachricht.Leitung);
        }
        // A memo that cannot be written keeps the dialog open, the text still in it.
        if (!JournalOps::WriteMemo(Nachricht.MemoFile, memo->toPlainText())) return;
    }
    accept();
}

void TfrmMemo::DeleteClick()
{
    memo->clear();
    Nachricht.RemoveMemo();
    if (MemoChanged) MemoChanged(Nachricht.Leitung);
    accept();
}
