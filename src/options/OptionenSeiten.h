#pragma once
// The pages the options dialog shows twice, once for the group and once for a subscriber: the
// answering values, the greeting tree, a number list and the e-mail notice.
#include "config/Teilnehmer.h"

#include <QWidget>
#include <atomic>
#include <functional>

class AnsagePlayer;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

// How the dialog checks a mail address with the mail system: log on, resolve, log off. It runs beside
// the main thread, since the mail server may keep it waiting, and must not touch the dialog; it ends
// soon once abort is true. The server passes its mail sender; without one, every address is taken
// as typed.
struct MailCheck {
    enum class Result { Known, Unknown, NoConnection };
    std::function<Result(const QString& address, QString* resolved, const std::atomic<bool>& abort)> check;
};

// The answering values of a group or subscriber ("Anrufe").
class TAnrufeSeite : public QWidget {
    Q_OBJECT
public:
    enum class Art { Gruppe, Teilnehmer };
    explicit TAnrufeSeite(Art art, QWidget* parent = nullptr);

    void load(const TTeilnehmer& values);
    void store(TTeilnehmer& values) const;

    QSpinBox* edAnnahmeSek = nullptr;
    QSpinBox* edAnnahmeMsgExistSek = nullptr;
    QSpinBox* edMaxDauer = nullptr;
    QCheckBox* chkDeaktiviert = nullptr;
    QSpinBox* edAutoAktiv = nullptr;
    QCheckBox* chkNurAnsage = nullptr;
    QCheckBox* chkAblehnung = nullptr;
    QCheckBox* chkMithoeren = nullptr;
    QCheckBox* chkKlingelnAktiv = nullptr;
    QLineEdit* edKlingeln = nullptr;
    QCheckBox* chkRestore = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// A list of numbers or patterns with an edit field, "&Speichern" and "&Löschen".
class TNummernListe : public QWidget {
    Q_OBJECT
public:
    explicit TNummernListe(const QString& caption, QWidget* parent = nullptr);

    void setItems(const QStringList& items);
    QStringList items() const;
    // Whether a group or subscriber is shown, which "&Speichern" needs.
    void setActive(bool active);

    QLineEdit* edNummer = nullptr;
    QListWidget* lbNummern = nullptr;
    QPushButton* btSpeichern = nullptr;
    QPushButton* btLoeschen = nullptr;

private:
    void updateButtons();
    bool m_active = false;
};

// The e-mail notice ("Benachrichtigung"). The address check itself is the dialog's: it asks for one
// with checkRequested and hands the answer back to showCheck.
class TMailSeite : public QWidget {
    Q_OBJECT
public:
    explicit TMailSeite(QWidget* parent = nullptr);

    void load(const TTeilnehmer& values);
    void store(TTeilnehmer& values) const;
    // The answer for an address typed here: a known one is shown as resolved, an unknown one unchecks
    // the box. An answer for a text that has been changed since is dropped.
    void showCheck(const QString& address, MailCheck::Result result, const QString& resolved);

    QCheckBox* chkMail = nullptr;
    QLineEdit* edMailTo = nullptr;
    QCheckBox* chkMailAddMsg = nullptr;

signals:
    // The box is checked and the address not blank: it is to be checked.
    void checkRequested(const QString& address);

private:
    void checkAddress(bool fieldLeft);
    bool m_loading = false;
};

// The greeting tree of a group or subscriber with import, export, playing and the time-dependent
// variants. It works on the shown object's greeting table directly.
class TAnsagenSeite : public QWidget {
    Q_OBJECT
public:
    explicit TAnsagenSeite(QWidget* parent = nullptr);
    ~TAnsagenSeite() override;

    // The object whose table is shown; null shows an empty tree. Stops a playing greeting.
    void setTarget(TTeilnehmer* target);
    void setPlayer(AnsagePlayer* player);
    // The greeting name of the selected node, empty when none.
    QString selectedName() const;
    bool selectName(const QString& name);

    QTreeWidget* tvAnsagen = nullptr;
    QPushButton* btImport = nullptr;
    QPushButton* btExport = nullptr;
    QPushButton* btLoeschen = nullptr;
    QToolButton* btPlay = nullptr;
    QToolButton* btStop = nullptr;
    QLabel* lbDateiname = nullptr;
    QLabel* lbFormat = nullptr;
    QLabel* lbLaenge = nullptr;
    QGroupBox* gbZeitabhaengig = nullptr;
    QPushButton* btZeitZufuegen = nullptr;
    QPushButton* btZeitAendern = nullptr;
    QPushButton* btZeitLoeschen = nullptr;

private:
    void rebuildTree();
    void tvAnsagenChange();
    void btImportClick();
    void btExportClick();
    void btLoeschenClick();
    void btPlayClick();
    void btStopClick();
    void btZeitZufuegenClick();
    void btZeitAendernClick();
    void btZeitLoeschenClick();
    void playEnded();
    void deviceBusy();
    QString selectedFile() const;

    TTeilnehmer* m_target = nullptr;
    AnsagePlayer* m_player = nullptr;
    QString m_playing; // the file handed to the player
};
