#pragma once
// The memo dialog "Nachrichtenmemo": the memo of one message, shown beside the journal, saved into
// the message's memo file or removed with it.
#include "store/abNachricht.h"
#include "ui/Texte.h"

#include <QDialog>
#include <functional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TfrmMemo : public QDialog {
    Q_OBJECT
public:
    TfrmMemo(const QString& installDir, const TTexte& texte, QWidget* parent = nullptr);

    // Loads the message and its memo into the dialog (not yet shown).
    void Open(const QString& msgFile);
    void SaveClick();
    void DeleteClick();

    // Whether the journal still has a row selected (a save needs one).
    std::function<bool()> RowSelected;
    // The notice that the memo appeared or went, for the message's group.
    std::function<void(const QString& group)> MemoChanged;

    TNachricht Nachricht; // the dialog's own message record
    QLineEdit* edAnrufer;
    QPlainTextEdit* memo;
    QPushButton* btSpeichern;
    QPushButton* btLoeschen;
    QPushButton* btAbbruch;

private:
    const TTexte& m_texte;
};
