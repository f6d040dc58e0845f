#pragma once
// The server's editor for the MSN groups, their subscribers and greetings. It loads the groups when
// created and on OK writes what the user changed into the groups as they are stored by then;
// "Abbruch" throws the changes away and reloads.
#include "config/MSNGruppen.h"
#include "options/AnsagePlayer.h"
#include "options/MailPruefung.h"
#include "options/OptionenSeiten.h"

#include <QDialog>
#include <memory>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

class TfrmOptionen : public QDialog {
    Q_OBJECT
public:
    // A null player plays through aplay.
    explicit TfrmOptionen(QWidget* parent = nullptr, const MailCheck& mail = {},
                          std::unique_ptr<AnsagePlayer> player = nullptr);
    ~TfrmOptionen() override;

    // The group list as edited so far (the shown controls are stored into it first).
    TMSNGruppen& Gruppen();
    // Brings the dialog to the front in normal window state.
    void showOptions();

    // Top panel
    QComboBox* cbGruppe = nullptr;
    QPushButton* btGruppeZufuegen = nullptr;
    QPushButton* btGruppeLoeschen = nullptr;
    QTabWidget* pcSeiten = nullptr;
    // "Anrufe", "Ansagetexte"
    TAnrufeSeite* tsAnrufe = nullptr;
    TAnsagenSeite* tsAnsagen = nullptr;
    // "Teilnehmer"
    QComboBox* cbTeilnehmer = nullptr;
    QPushButton* btTeilnehmerZufuegen = nullptr;
    QPushButton* btTeilnehmerLoeschen = nullptr;
    QTabWidget* pcTeilnehmer = nullptr;
    TAnrufeSeite* tsTeilnehmerAnrufe = nullptr;
    TAnsagenSeite* tsTeilnehmerAnsagen = nullptr;
    TNummernListe* tsRufnummern = nullptr;
    TMailSeite* tsTeilnehmerMail = nullptr;
    // "Fernabfrage"
    QLineEdit* edCode = nullptr;
    QCheckBox* chkEnabled = nullptr;
    QComboBox* cbHauptmenue = nullptr;
    QComboBox* cbMsgmenue = nullptr;
    QComboBox* cbConfigmenue = nullptr;
    QComboBox* cbMsgNeue = nullptr;
    QComboBox* cbMsgAlle = nullptr;
    QComboBox* cbMsgLoeschen = nullptr;
    QComboBox* cbAnsageRecord = nullptr;
    QComboBox* cbAnsagePlay = nullptr;
    QComboBox* cbCodeEdit = nullptr;
    QComboBox* cbDeaktivierung = nullptr;
    QComboBox* cbNurAnsage = nullptr;
    QCheckBox* chkOnlyThisGroup = nullptr;
    // "MSN"
    TNummernListe* tsMSN = nullptr;
    QRadioButton* rbJournalKeine = nullptr;
    QRadioButton* rbJournalNichtAngenommen = nullptr;
    QRadioButton* rbJournalAlle = nullptr;
    // "Benachrichtigung"
    TMailSeite* tsMail = nullptr;
    // Bottom
    QLabel* lbMailPruefung = nullptr; // shown while a mail address is being checked
    QPushButton* btOK = nullptr;
    QPushButton* btAbbruch = nullptr;

public slots:
    void accept() override;
    // Asks before throwing the changes away; closing the window comes here as well.
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A Yes/No question; true for Yes.
    bool confirm(const QString& question);
    QWidget* createTeilnehmerPage();
    QWidget* createFernabfragePage();
    QWidget* createMsnPage();

    void fillGroupSelector();
    void cbGruppeChange(int index);
    void btGruppeZufuegenClick();
    void btGruppeLoeschenClick();
    void showGroup(int index);
    void storeGroup();
    void loadGroups();
    // False, after telling the user and showing the field, while a group's code is neither empty
    // nor "*" and four digits.
    bool codesValid();

    void cbTeilnehmerTextChange(const QString& text);
    void btTeilnehmerZufuegenClick();
    void btTeilnehmerLoeschenClick();
    void teilnehmerEnter();
    void fillSubscriberSelector();
    void showSubscriber(int index);
    void storeSubscriber();
    void updateSubscriberButtons();

    // Checks the address typed on the group's (or the shown subscriber's) mail page; the answer goes
    // to that group or subscriber, whichever is shown by then.
    void checkMail(bool subscriber, const QString& address);
    void mailChecked(const QString& group, const QString& subscriber, const QString& address,
                     MailCheck::Result result, const QString& resolved);

    TMSNGruppen m_gruppen;
    TMSNGruppen m_geladen; // as loaded: what the user changed is m_gruppen against it
    int m_group = -1;
    int m_subscriber = -1;
    std::unique_ptr<AnsagePlayer> m_player;
    TMailPruefung* m_mailPruefung = nullptr;
    QButtonGroup* m_journal = nullptr;
};

// Opens the options dialog over the parent and returns when it is closed; true when it was closed
// with OK and the groups were saved. The server passes its mail sender's logon and name resolution.
bool ExecuteOptionen(QWidget* parent, const MailCheck& mail);
