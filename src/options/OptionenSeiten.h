#pragma once
// The pages the options dialog shows twice, once for the group and once for a subscriber: the
// answering values, the greeting tree, a number list and the e-mail notice.
#include "config/Teilnehmer.h"

#include <QWidget>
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

// How the dialog reaches the mail system to check an address: log on, resolve, log off. The server
// passes its mail sender; without one, every address is taken as typed.
struct MailCheck {
    std::function<bool()> logon;                                   // false: no connection
    std::function<bool(const QString& address, QString* resolved)> resolve; // false: unknown recipient
    std::function<void()> logoff;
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

// The e-mail notice ("Benachrichtigung").
class TMailSeite : public QWidget {
    Q_OBJECT
public:
    explicit TMailSeite(QWidget* parent = nullptr);

    void load(const TTeilnehmer& values);
    void store(TTeilnehmer& values) const;
    void setMailCheck(const MailCheck& check) { m_check = check; }

    QCheckBox* chkMail = nullptr;
    QLineEdit* edMailTo = nullptr;
    QCheckBox* chkMailAddMsg = nullptr;

private:
    // With the box checked and an address typed: log on, resolve, show the resolved address; any
    // failure is told and unchecks the box.
    void checkAddress();
    MailCheck m_check;
    bool m_loading = false;
    bool m_checking = false;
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
