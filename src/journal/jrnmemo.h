#pragma once
// The memo dialog "Nachrichtenmemo": the memo of one message, shown beside the journal, saved into
// the message's memo file or removed with it. The message is named by its file: while the dialog is
// open, others may mark, name, reload or delete it, and the dialog writes the memo file alone.
#include "store/abNachricht.h"
#include "ui/Texte.h"

#include <QDialog>
#include <functional>

class Dialogs;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TfrmMemo : public QDialog {
    Q_OBJECT
public:
    TfrmMemo(const QString& installDir, const TTexte& texte, QWidget* parent = nullptr);

    // Loads the message and its memo into the dialog (not yet shown); false when it cannot be read.
    bool Open(const QString& msgFile);
    // Writes the memo; a message gone meanwhile, recorded by a running call, or whose memo cannot be
    // written is told, and the dialog stays open with the text.
    void SaveClick();
    void DeleteClick();
    QString MsgFile() const { return m_msgFile; }

    Dialogs* dialogs = nullptr;
    // The notice that the memo appeared or went, for the message's group.
    std::function<void(const QString& group)> MemoChanged;

    TNachricht Nachricht; // the dialog's own message record
    QLineEdit* edAnrufer;
    QPlainTextEdit* memo;
    QPushButton* btSpeichern;
    QPushButton* btLoeschen;
    QPushButton* btAbbruch;

private:
    void Error(const QString& key);

    const TTexte& m_texte;
    QString m_msgFile;
    QDateTime m_datum; // of the message opened
};
