/*
 * Runs the options dialog, which edits a working copy of the MSN groups and their subscribers and
 * writes it back only on OK. loadGroups fills m_gruppen and keeps an unchanged copy in m_geladen;
 * showGroup and showSubscriber copy one list entry into the pages, and storeGroup and
 * storeSubscriber write the widgets back into the entry at m_group and m_subscriber before any
 * switch. The greeting pages hold pointers into the list, so they are detached before entries are
 * added, removed or reloaded. Mail address checks run through TMailPruefung and their answers find
 * their entry again by name. accept checks the remote-inquiry codes and saves only the changes
 * against m_geladen.
 */
#include "options/frmOptionen.h"

#include "config/ABConsts.h"
#include "config/Tools.h"
#include "options/AnsagePlayer.h"
#include "platform/Dialogs.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The keys a remote-inquiry function can be put on.
const QStringList keyChoices = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "#"};

// Every selector offers the same twelve one-character keys, so showKey and storeKey can work by
// text alone; the box gets its parent when a layout adds it.
QComboBox* keySelector()
{
    auto* box = new QComboBox;
    box->addItems(keyChoices);
    return box;
}

void showKey(QComboBox* box, QChar key)
{
    // findText gives -1 for a key the list does not offer, which leaves the box with no selection;
    // storeKey then keeps the stored key, so a stored 'A' survives a store unchanged.
    box->setCurrentIndex(box->findText(QString(key)));
}

// A stored key the selector does not offer stays as it was.
void storeKey(const QComboBox* box, QChar& key)
{
    // Each offered text has exactly one character, so at(0) takes the whole key.
    if (box->currentIndex() >= 0) key = box->currentText().at(0);
}

bool sameName(const QString& a, const QString& b)
{
    // Subscriber names are matched without regard to case, so "anna" finds "Anna".
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QPushButton* button(const QString& caption)
{
    // Created without a parent; the layout the button is added to reparents it.
    auto* result = new QPushButton(caption);
    // Enter belongs to the fields (adding a subscriber); it must not close the dialog.
    result->setAutoDefault(false);
    return result;
}

} // namespace

TfrmOptionen::TfrmOptionen(QWidget* parent, const MailCheck& mail, std::unique_ptr<AnsagePlayer> player)
    : QDialog(parent),
      m_player(player ? std::move(player) : AnsagePlayer::createDefault())
{
    setWindowTitle(QStringLiteral("Konfiguration"));

    // Top panel
    auto* gruppeLabel = new QLabel(QStringLiteral("MSN-Gruppe:"));
    cbGruppe = new QComboBox;
    cbGruppe->setMinimumWidth(220);
    gruppeLabel->setBuddy(cbGruppe);
    btGruppeZufuegen = button(QStringLiteral("&Zufügen"));
    btGruppeLoeschen = button(QStringLiteral("L&öschen"));
    auto* top = new QHBoxLayout;
    top->addWidget(gruppeLabel);
    top->addWidget(cbGruppe, 1);
    top->addWidget(btGruppeZufuegen);
    top->addWidget(btGruppeLoeschen);

    // Pages
    pcSeiten = new QTabWidget;
    // The group's own answering page; the subscriber's page is built with Art::Teilnehmer in
    // createTeilnehmerPage.
    tsAnrufe = new TAnrufeSeite(TAnrufeSeite::Art::Gruppe);
    tsAnsagen = new TAnsagenSeite;
    tsAnsagen->setPlayer(m_player.get());
    tsMail = new TMailSeite;
    // The checker is a child of the dialog, so it is deleted with it.
    m_mailPruefung = new TMailPruefung(mail, this);
    pcSeiten->addTab(tsAnrufe, QStringLiteral("Anrufe"));
    pcSeiten->addTab(tsAnsagen, QStringLiteral("Ansagetexte"));
    pcSeiten->addTab(createTeilnehmerPage(), QStringLiteral("Teilnehmer"));
    pcSeiten->addTab(createFernabfragePage(), QStringLiteral("Fernabfrage"));
    pcSeiten->addTab(createMsnPage(), QStringLiteral("MSN"));
    pcSeiten->addTab(tsMail, QStringLiteral("Benachrichtigung"));
    // tsTeilnehmerAnsagen only exists once createTeilnehmerPage has run on the line above, so it
    // gets the player here rather than beside tsAnsagen.
    tsTeilnehmerAnsagen->setPlayer(m_player.get());

    // Bottom
    btOK = button(QStringLiteral("&OK"));
    btAbbruch = button(QStringLiteral("&Abbruch"));
    // Shown only while a check runs, by the runningChanged connection below.
    lbMailPruefung = new QLabel(QStringLiteral("Die Mail-Adresse wird beim Mailserver geprüft …"));
    lbMailPruefung->setVisible(false);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lbMailPruefung);
    bottom->addStretch();
    bottom->addWidget(btOK);
    bottom->addWidget(btAbbruch);

    auto* menu = new QMenuBar;
    // The menu's only entry opens the local help file with the desktop's default viewer.
    menu->addAction(QStringLiteral("&?"), this,
                    [] { QDesktopServices::openUrl(QUrl::fromLocalFile(ABConsts::HelpFile())); });

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menu);
    layout->addLayout(top);
    layout->addWidget(pcSeiten, 1);
    layout->addLayout(bottom);

    // Changes made by code are blocked with QSignalBlocker in fillGroupSelector and showGroup, so
    // this only runs for a user's choice and never stores into a group that is being replaced.
    connect(cbGruppe, &QComboBox::currentIndexChanged, this, &TfrmOptionen::cbGruppeChange);
    connect(btGruppeZufuegen, &QPushButton::clicked, this, &TfrmOptionen::btGruppeZufuegenClick);
    connect(btGruppeLoeschen, &QPushButton::clicked, this, &TfrmOptionen::btGruppeLoeschenClick);
    // accept and reject are overridden below, so OK validates and saves and Abbruch asks before
    // discarding.
    connect(btOK, &QPushButton::clicked, this, &TfrmOptionen::accept);
    connect(btAbbruch, &QPushButton::clicked, this, &TfrmOptionen::reject);
    // The flag tells checkMail which page the address came from; a false one belongs to the
    // group's own notice.
    connect(tsMail, &TMailSeite::checkRequested, this, [this](const QString& address) { checkMail(false, address); });
    connect(tsTeilnehmerMail, &TMailSeite::checkRequested, this,
            [this](const QString& address) { checkMail(true, address); });
    // OK would save an address whose check has not answered yet.
    connect(m_mailPruefung, &TMailPruefung::runningChanged, this, [this](bool running) {
        btOK->setEnabled(!running);
        lbMailPruefung->setVisible(running);
    });

    // Creation: nothing selected, load, then show the first group.
    loadGroups();
    // Room for the subscriber's inner pages, so the window does not grow when one is shown.
    resize(sizeHint().expandedTo(QSize(680, 540)));
}

// Members such as m_player and m_gruppen are destroyed before the QDialog base deletes its child
// pages, so the pages are cut loose here while both still exist; setTarget(nullptr) also stops any
// greeting being played.
TfrmOptionen::~TfrmOptionen()
{
    // The pages hold the player and pointers into the list; they go first.
    tsAnsagen->setPlayer(nullptr);
    tsTeilnehmerAnsagen->setPlayer(nullptr);
    tsAnsagen->setTarget(nullptr);
    tsTeilnehmerAnsagen->setTarget(nullptr);
}

QWidget* TfrmOptionen::createTeilnehmerPage()
{
    auto* page = new QWidget;
    auto* nameLabel = new QLabel(QStringLiteral("Name:"));
    cbTeilnehmer = new QComboBox;
    // Editable with NoInsert: typing a name never adds an item by itself, only the add button
    // does, after updateSubscriberButtons has checked the name.
    cbTeilnehmer->setEditable(true);
    cbTeilnehmer->setInsertPolicy(QComboBox::NoInsert);
    cbTeilnehmer->setMinimumWidth(220);
    nameLabel->setBuddy(cbTeilnehmer);
    btTeilnehmerZufuegen = button(QStringLiteral("Z&ufügen"));
    btTeilnehmerLoeschen = button(QStringLiteral("&Löschen"));

    pcTeilnehmer = new QTabWidget;
    tsTeilnehmerAnrufe = new TAnrufeSeite(TAnrufeSeite::Art::Teilnehmer);
    tsTeilnehmerAnsagen = new TAnsagenSeite;
    tsRufnummern = new TNummernListe(QStringLiteral("Telefonnummer:"));
    auto* rufnummern = new QWidget;
    (new QVBoxLayout(rufnummern))->addWidget(tsRufnummern);
    tsTeilnehmerMail = new TMailSeite;
    pcTeilnehmer->addTab(tsTeilnehmerAnrufe, QStringLiteral("Anrufe"));
    pcTeilnehmer->addTab(tsTeilnehmerAnsagen, QStringLiteral("Ansagetexte"));
    pcTeilnehmer->addTab(rufnummern, QStringLiteral("Rufnummern"));
    pcTeilnehmer->addTab(tsTeilnehmerMail, QStringLiteral("Benachrichtigung"));

    auto* top = new QHBoxLayout;
    top->addWidget(nameLabel);
    top->addWidget(cbTeilnehmer, 1);
    top->addWidget(btTeilnehmerZufuegen);
    top->addWidget(btTeilnehmerLoeschen);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(top);
    layout->addWidget(pcTeilnehmer, 1);
    layout->addStretch(0); // keeps the name at the top while no subscriber is shown

    // editTextChanged fires both for typing and for picking an item, since picking sets the edit
    // text; cbTeilnehmerTextChange handles both by the name alone.
    connect(cbTeilnehmer, &QComboBox::editTextChanged, this, &TfrmOptionen::cbTeilnehmerTextChange);
    // The filter catches Enter in the name field; see eventFilter.
    cbTeilnehmer->lineEdit()->installEventFilter(this);
    connect(btTeilnehmerZufuegen, &QPushButton::clicked, this, &TfrmOptionen::btTeilnehmerZufuegenClick);
    connect(btTeilnehmerLoeschen, &QPushButton::clicked, this, &TfrmOptionen::btTeilnehmerLoeschenClick);
    return page;
}

QWidget* TfrmOptionen::createFernabfragePage()
{
    auto* page = new QWidget;
    edCode = new QLineEdit;
    // "*" and four digits, or empty for no remote inquiry. Not an input mask: a mask's literal "*"
    // would turn an empty code into "*", which opens the inquiry to anyone; OK checks the whole code.
    edCode->setMaxLength(5);
    // The optional group lets partial codes through while typing: "", "*" and "*12" are all
    // accepted here, and codesValid rejects "*12" when OK is pressed.
    edCode->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("(\\*[0-9]{0,4})?")), edCode));
    // Wide enough for "*00000" plus room for the frame, a character more than the longest code.
    edCode->setFixedWidth(edCode->fontMetrics().horizontalAdvance(QStringLiteral("*00000")) + 16);
    chkEnabled = new QCheckBox(QStringLiteral("Fernabfrage aktivieren"));
    cbHauptmenue = keySelector();
    cbMsgmenue = keySelector();
    cbConfigmenue = keySelector();
    cbMsgNeue = keySelector();
    cbMsgAlle = keySelector();
    cbMsgLoeschen = keySelector();
    cbAnsageRecord = keySelector();
    cbAnsagePlay = keySelector();
    cbCodeEdit = keySelector();
    cbDeaktivierung = keySelector();
    cbNurAnsage = keySelector();
    chkOnlyThisGroup = new QCheckBox(QStringLiteral("Nur Nachrichten dieser MSN-Gruppe abhören"));

    auto* code = new QFormLayout;
    code->addRow(QStringLiteral("Code :"), edCode);
    code->addRow(chkEnabled);

    // Main menu, message menu and configuration menu side by side.
    const auto column = [](std::initializer_list<std::pair<const char16_t*, QComboBox*>> rows) {
        auto* form = new QFormLayout;
        for (const auto& [caption, box] : rows) form->addRow(QString::fromUtf16(caption), box);
        return form;
    };
    auto* keys = new QHBoxLayout;
    keys->addLayout(column({{u"Hauptmenü:", cbHauptmenue}, {u"Nachrichtenmenü:", cbMsgmenue},
                            {u"Konfigurationsmenü:", cbConfigmenue}}));
    keys->addSpacing(16);
    keys->addLayout(column({{u"neue:", cbMsgNeue}, {u"alle:", cbMsgAlle}, {u"löschen:", cbMsgLoeschen}}));
    keys->addSpacing(16);
    keys->addLayout(column({{u"Ansage aufnehmen:", cbAnsageRecord}, {u"Ansage abspielen:", cbAnsagePlay},
                            {u"Abfrage-Code ändern:", cbCodeEdit}, {u"Deaktivierung:", cbDeaktivierung},
                            {u"nur Ansage:", cbNurAnsage}}));
    keys->addStretch();

    auto* layout = new QVBoxLayout(page);
    layout->addLayout(code);
    layout->addSpacing(8);
    layout->addLayout(keys);
    layout->addSpacing(8);
    layout->addWidget(chkOnlyThisGroup);
    layout->addStretch();
    return page;
}

QWidget* TfrmOptionen::createMsnPage()
{
    auto* page = new QWidget;
    tsMSN = new TNummernListe(QStringLiteral("MSN-Nummer:"));
    auto* journal = new QGroupBox(QStringLiteral("zusätzlich folgende Anrufe im Journal vermerken:"));
    rbJournalKeine = new QRadioButton(QStringLiteral("keine"));
    rbJournalNichtAngenommen = new QRadioButton(QStringLiteral("nicht entgegengenommene Rufe"));
    rbJournalAlle = new QRadioButton(QStringLiteral("alle eingegangenen Rufe"));
    // The ids 0, 1 and 2 are the stored WhatSaveToJournal values, so a group with 1 shows "nicht
    // entgegengenommene Rufe" checked.
    m_journal = new QButtonGroup(this);
    auto* journalLayout = new QVBoxLayout(journal);
    int id = 0;
    for (QRadioButton* choice : {rbJournalKeine, rbJournalNichtAngenommen, rbJournalAlle}) {
        m_journal->addButton(choice, id++);
        journalLayout->addWidget(choice);
    }
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(tsMSN, 1);
    layout->addWidget(journal);
    return page;
}

// Writes the shown widgets into the list first, so the caller sees the current edits.
TMSNGruppen& TfrmOptionen::Gruppen()
{
    storeGroup();
    return m_gruppen;
}

void TfrmOptionen::showOptions()
{
    // Also serves a dialog that is already open: it is restored from minimised and brought to the
    // front.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

bool TfrmOptionen::confirm(const QString& question)
{
    // Any answer other than Yes counts as no.
    return Dialogs::instance().ask(windowTitle(), question, {Dialogs::Button::Yes, Dialogs::Button::No},
                                   Dialogs::Icon::Question) == Dialogs::Button::Yes;
}

// ---- groups ----------------------------------------------------------------------------------------

void TfrmOptionen::loadGroups()
{
    // The pages point into the list that LoadGroups replaces, so they are detached first; m_group
    // is -1 so that nothing stores the old widgets into the new list before showGroup runs.
    tsAnsagen->setTarget(nullptr);
    tsTeilnehmerAnsagen->setTarget(nullptr);
    m_group = -1;
    m_gruppen.LoadGroups();
    // The snapshot SaveChanges compares against in accept.
    m_geladen = m_gruppen;
    fillGroupSelector();
    showGroup(m_gruppen.Gruppen.isEmpty() ? -1 : 0);
}

void TfrmOptionen::fillGroupSelector()
{
    // Without the blocker, clear would call cbGruppeChange and store the widgets into m_group.
    const QSignalBlocker block(cbGruppe);
    cbGruppe->clear();
    for (const TMSN& group : m_gruppen.Gruppen) cbGruppe->addItem(group.Name);
    cbGruppe->setCurrentIndex(-1);
}

void TfrmOptionen::cbGruppeChange(int index)
{
    // m_group still names the old group here, so its edits are kept before showGroup moves on.
    storeGroup();
    showGroup(index);
}

void TfrmOptionen::showGroup(int index)
{
    // An index out of range becomes -1: the -1 of a cleared combo box, or an index past the end,
    // shows no group.
    m_group = index >= 0 && index < m_gruppen.Gruppen.size() ? index : -1;
    m_subscriber = -1;
    {
        const QSignalBlocker block(cbGruppe);
        cbGruppe->setCurrentIndex(m_group);
    }
    const bool shown = m_group >= 0;
    btGruppeLoeschen->setEnabled(shown);
    // With no group every page is disabled and only shows defaults; the MSN list also needs
    // setActive for its save button.
    for (int page = 0; page < pcSeiten->count(); ++page) pcSeiten->widget(page)->setEnabled(shown);
    tsMSN->setActive(shown);

    // A copy, so the widgets are filled from a fixed value; with no group the answering and notice
    // pages show the stored defaults instead of an empty TMSN.
    const TMSN group = shown ? m_gruppen.Gruppen[m_group] : TMSN();
    const TTeilnehmer values = shown ? static_cast<const TTeilnehmer&>(group) : TTeilnehmer::storedDefaults();
    tsAnrufe->load(values);
    // A pointer into the list, valid until the list changes; each add, delete and reload detaches
    // it first.
    tsAnsagen->setTarget(shown ? &m_gruppen.Gruppen[m_group] : nullptr);
    tsMail->load(values);
    edCode->setText(group.Code);
    chkEnabled->setChecked(group.Enabled);
    showKey(cbHauptmenue, group.Hauptmenue);
    showKey(cbMsgmenue, group.Msgmenue);
    showKey(cbConfigmenue, group.Configmenue);
    showKey(cbMsgNeue, group.MsgNeue);
    showKey(cbMsgAlle, group.MsgAlle);
    showKey(cbMsgLoeschen, group.MsgLoeschen);
    showKey(cbAnsageRecord, group.AnsageRecord);
    showKey(cbAnsagePlay, group.AnsagePlay);
    showKey(cbCodeEdit, group.CodeEdit);
    showKey(cbDeaktivierung, group.Deaktivierung);
    showKey(cbNurAnsage, group.NurAnsageTaste);
    chkOnlyThisGroup->setChecked(group.OnlyThisGroup);
    tsMSN->setItems(group.MSN);
    // A stored value with no button leaves the previous choice checked; storeGroup keeps the
    // stored value only if no button is checked.
    if (QAbstractButton* choice = m_journal->button(group.WhatSaveToJournal)) choice->setChecked(true);

    fillSubscriberSelector();
    // A group change always starts with no subscriber shown and an empty name field.
    showSubscriber(-1);
}

void TfrmOptionen::storeGroup()
{
    // Nothing is stored while no group is shown.
    if (m_group < 0) return;
    TMSN& group = m_gruppen.Gruppen[m_group];
    tsAnrufe->store(group);
    tsMail->store(group);
    group.Code = edCode->text();
    group.Enabled = chkEnabled->isChecked();
    storeKey(cbHauptmenue, group.Hauptmenue);
    storeKey(cbMsgmenue, group.Msgmenue);
    storeKey(cbConfigmenue, group.Configmenue);
    storeKey(cbMsgNeue, group.MsgNeue);
    storeKey(cbMsgAlle, group.MsgAlle);
    storeKey(cbMsgLoeschen, group.MsgLoeschen);
    storeKey(cbAnsageRecord, group.AnsageRecord);
    storeKey(cbAnsagePlay, group.AnsagePlay);
    storeKey(cbCodeEdit, group.CodeEdit);
    storeKey(cbDeaktivierung, group.Deaktivierung);
    storeKey(cbNurAnsage, group.NurAnsageTaste);
    group.OnlyThisGroup = chkOnlyThisGroup->isChecked();
    group.MSN = tsMSN->items();
    // checkedId is -1 when no button is checked, and the stored value then stays.
    if (m_journal->checkedId() >= 0) group.WhatSaveToJournal = m_journal->checkedId();
    // The shown subscriber is written with its group, so a group switch keeps its edits too.
    storeSubscriber();
}

void TfrmOptionen::btGruppeZufuegenClick()
{
    // Stores before adding, since the list may move and the shown edits would be lost after
    // showGroup.
    storeGroup();
    // Adding may move the list; nothing may point into it meanwhile.
    tsAnsagen->setTarget(nullptr);
    tsTeilnehmerAnsagen->setTarget(nullptr);
    // When no group is created the group shown before stays shown.
    const bool added = m_gruppen.CreateDefaultGroup() != nullptr;
    fillGroupSelector();
    // A new group is appended, so it is the last entry.
    showGroup(added ? int(m_gruppen.Gruppen.size()) - 1 : m_group);
}

void TfrmOptionen::btGruppeLoeschenClick()
{
    if (m_group < 0) return;
    if (!confirm(QStringLiteral("MSN-Gruppe wirklich löschen ?"))) return;
    tsAnsagen->setTarget(nullptr);
    tsTeilnehmerAnsagen->setTarget(nullptr);
    m_gruppen.Gruppen.removeAt(m_group);
    m_group = -1;
    fillGroupSelector();
    // After a delete the first group is shown, or none when the list is now empty.
    showGroup(m_gruppen.Gruppen.isEmpty() ? -1 : 0);
}

// ---- subscribers -----------------------------------------------------------------------------------

void TfrmOptionen::fillSubscriberSelector()
{
    // Clearing and setEditText would otherwise call cbTeilnehmerTextChange and store into the
    // shown subscriber.
    const QSignalBlocker block(cbTeilnehmer);
    cbTeilnehmer->clear();
    if (m_group >= 0)
        for (const TTeilnehmer& subscriber : m_gruppen.Gruppen[m_group].Teilnehmer) cbTeilnehmer->addItem(subscriber.Name);
    cbTeilnehmer->setCurrentIndex(-1);
    cbTeilnehmer->setEditText(QString());
}

void TfrmOptionen::cbTeilnehmerTextChange(const QString& text)
{
    // A typed name that is in the list selects that subscriber; any other leaves none selected.
    int found = -1;
    if (m_group >= 0) {
        const auto& subscribers = m_gruppen.Gruppen[m_group].Teilnehmer;
        for (int i = 0; i < subscribers.size(); ++i)
            if (sameName(subscribers[i].Name, text)) found = i;
    }
    // Only a change of match switches: editing "Anna" to "Ann" stores Anna, hides her pages and
    // leaves none shown; typing "anna" again shows her again.
    if (found != m_subscriber) {
        storeSubscriber();
        showSubscriber(found);
    }
    updateSubscriberButtons();
}

void TfrmOptionen::showSubscriber(int index)
{
    // An index is valid only inside the shown group's subscriber list; anything else, or no group,
    // shows none.
    m_subscriber = m_group >= 0 && index >= 0 && index < m_gruppen.Gruppen[m_group].Teilnehmer.size() ? index : -1;
    const bool shown = m_subscriber >= 0;
    // Hidden pages still get the empty TTeilnehmer below, so nothing old remains in them.
    pcTeilnehmer->setVisible(shown);
    TTeilnehmer* subscriber = shown ? &m_gruppen.Gruppen[m_group].Teilnehmer[m_subscriber] : nullptr;
    const TTeilnehmer values = subscriber ? *subscriber : TTeilnehmer();
    tsTeilnehmerAnrufe->load(values);
    tsTeilnehmerAnsagen->setTarget(subscriber);
    tsRufnummern->setItems(values.Rufnummern);
    tsRufnummern->setActive(shown);
    tsTeilnehmerMail->load(values);
    if (shown) {
        // setCurrentIndex changes the edit text and would re-enter cbTeilnehmerTextChange.
        const QSignalBlocker block(cbTeilnehmer);
        cbTeilnehmer->setCurrentIndex(m_subscriber);
    }
    updateSubscriberButtons();
}

void TfrmOptionen::storeSubscriber()
{
    // Needs both a group and a subscriber shown.
    if (m_group < 0 || m_subscriber < 0) return;
    TTeilnehmer& subscriber = m_gruppen.Gruppen[m_group].Teilnehmer[m_subscriber];
    tsTeilnehmerAnrufe->store(subscriber);
    subscriber.Rufnummern = tsRufnummern->items();
    tsTeilnehmerMail->store(subscriber);
}

void TfrmOptionen::updateSubscriberButtons()
{
    // A name that could not be a key, or that another subscriber has, cannot be added: the
    // configuration could not be saved with it.
    const QString name = cbTeilnehmer->currentText();
    // FindTeilnehmer here runs on the typed text, so a name already in the group makes it not
    // free.
    const bool free = m_group >= 0 && !m_gruppen.Gruppen[m_group].FindTeilnehmer(name);
    // Adding needs no subscriber shown, a free name and a valid key name; deleting needs one
    // shown.
    btTeilnehmerZufuegen->setEnabled(m_subscriber < 0 && free && TMSNGruppen::IsValidKeyName(name));
    btTeilnehmerLoeschen->setEnabled(m_subscriber >= 0);
}

void TfrmOptionen::btTeilnehmerZufuegenClick()
{
    // Repeats the button's rules for callers other than the button itself.
    if (!btTeilnehmerZufuegen->isEnabled()) return;
    storeSubscriber();
    // Appending may move the subscriber list, so the greeting page is detached first.
    tsTeilnehmerAnsagen->setTarget(nullptr);
    TTeilnehmer subscriber;
    subscriber.Name = cbTeilnehmer->currentText();
    auto& subscribers = m_gruppen.Gruppen[m_group].Teilnehmer;
    subscribers.append(subscriber);
    fillSubscriberSelector();
    // The new subscriber is the last entry and is shown at once.
    showSubscriber(int(subscribers.size()) - 1);
}

void TfrmOptionen::btTeilnehmerLoeschenClick()
{
    if (m_subscriber < 0) return;
    if (!confirm(QStringLiteral("Teilnehmer wirklich löschen ?"))) return;
    // Detached before removeAt, since the page may point at the entry being removed.
    tsTeilnehmerAnsagen->setTarget(nullptr);
    m_gruppen.Gruppen[m_group].Teilnehmer.removeAt(m_subscriber);
    m_subscriber = -1;
    fillSubscriberSelector();
    showSubscriber(-1);
}

void TfrmOptionen::teilnehmerEnter()
{
    // Enter adds a new valid name; failing that it deletes the shown subscriber, which still asks
    // first.
    if (btTeilnehmerZufuegen->isEnabled())
        btTeilnehmerZufuegenClick();
    else if (btTeilnehmerLoeschen->isEnabled())
        btTeilnehmerLoeschenClick();
}

bool TfrmOptionen::eventFilter(QObject* watched, QEvent* event)
{
    // Enter in the name field adds or deletes; the combo box must not also act on it.
    if (watched == cbTeilnehmer->lineEdit() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Returning true swallows the key, so neither the combo box nor the dialog acts on it.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            teilnehmerEnter();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- mail addresses --------------------------------------------------------------------------------

void TfrmOptionen::checkMail(bool subscriber, const QString& address)
{
    // A check needs the group or subscriber it belongs to to be shown.
    if (m_group < 0 || (subscriber && m_subscriber < 0)) return;
    const TMSN& group = m_gruppen.Gruppen[m_group];
    const QString groupName = group.Name;
    // Names, not indexes, are captured: the answer may come after the user switched entries or the
    // list changed, and indexes would then point at the wrong entry.
    const QString subscriberName = subscriber ? group.Teilnehmer[m_subscriber].Name : QString();
    // [=, this] copies the names and the address into the callback.
    m_mailPruefung->start(address, [=, this](MailCheck::Result result, const QString& resolved) {
        mailChecked(groupName, subscriberName, address, result, resolved);
    });
}

void TfrmOptionen::mailChecked(const QString& groupName, const QString& subscriberName, const QString& address,
                               MailCheck::Result result, const QString& resolved)
{
    // The group or subscriber the check was started for, by name: the user may have moved on.
    TMSN* group = m_gruppen.group(groupName);
    // An empty subscriber name means the group's own address; a group or subscriber deleted or
    // renamed meanwhile finds no target and the answer is dropped.
    TTeilnehmer* target = !group ? nullptr : subscriberName.isEmpty() ? group : group->FindTeilnehmer(subscriberName);
    if (!target) return;
    // Whether the target is the one on screen: then its field holds the current address, otherwise
    // the stored MailTo does.
    const bool shown = m_group >= 0 && group == &m_gruppen.Gruppen[m_group] &&
                       (subscriberName.isEmpty() || (m_subscriber >= 0 && target == &group->Teilnehmer[m_subscriber]));
    TMailSeite* page = subscriberName.isEmpty() ? tsMail : tsTeilnehmerMail;
    // An address changed since has a check of its own.
    if ((shown ? page->edMailTo->text() : target->MailTo) != address) return;

    // The error is shown even when the entry is no longer on screen.
    if (result == MailCheck::Result::NoConnection)
        Dialogs::instance().error(QStringLiteral("Konnte keine Verbindung zur MAPI bekommen"), {Dialogs::Button::OK});
    else if (result == MailCheck::Result::Unknown)
        Dialogs::instance().error(QStringLiteral("Empfänger \"%1\" unbekannt").arg(address), {Dialogs::Button::OK});
    // On screen the page shows the answer; otherwise the stored entry is changed directly: a known
    // address is replaced by its resolved form, an unknown one or a failed connection turns the
    // notice off.
    if (shown) {
        page->showCheck(address, result, resolved);
    } else if (result == MailCheck::Result::Known) {
        target->MailTo = resolved;
    } else {
        target->Mail = false;
    }
}

// ---- closing ---------------------------------------------------------------------------------------

bool TfrmOptionen::codesValid()
{
    // Anchored, so only a full match counts: "*1234" passes, "*12" and "*12345" fail.
    static const QRegularExpression code(QRegularExpression::anchoredPattern(QStringLiteral("\\*[0-9]{4}")));
    for (int i = 0; i < m_gruppen.Gruppen.size(); ++i) {
        const TMSN& group = m_gruppen.Gruppen[i];
        // An empty code means no remote inquiry and is allowed.
        if (group.Code.isEmpty() || code.match(group.Code).hasMatch()) continue;
        Dialogs::instance().error(QStringLiteral("Der Code der MSN-Gruppe \"%1\" muss leer sein (keine Fernabfrage) "
                                                 "oder aus \"*\" und vier Ziffern bestehen.")
                                      .arg(group.Name),
                                  {Dialogs::Button::OK});
        // Switches to the group with the bad code, storing the shown one first so its edits stay.
        if (i != m_group) {
            storeGroup();
            showGroup(i);
        }
        // edCode's parent is the remote-inquiry page, so that tab is brought to the front.
        pcSeiten->setCurrentWidget(edCode->parentWidget());
        edCode->setFocus();
        return false;
    }
    return true;
}

void TfrmOptionen::accept()
{
    // The OK button is also disabled while a check runs; this covers any other way to accept.
    if (m_mailPruefung->running()) return;
    // Stores first, so the shown group's edits are checked and saved too.
    storeGroup();
    if (!codesValid()) return;
    // Only what the user changed is written: a call may have changed the code, (de)activated the
    // group or recorded a greeting since the dialog loaded the groups.
    QStringList overridden;
    // SaveChanges compares with m_geladen; overridden lists the places where the stored
    // configuration had changed meanwhile and the dialog's input was written over it.
    if (!m_gruppen.SaveChanges(m_geladen, &overridden)) {
        // Closing now would lose every change without a word.
        Dialogs::instance().error(QStringLiteral("Die Konfiguration konnte nicht gespeichert werden."),
                                  {Dialogs::Button::OK});
        return;
    }
    // Each overridden place is written to the error log, one line each.
    for (const QString& where : overridden)
        AppendLog(ABConsts::ErrorLog(),
                  QStringLiteral("Konfiguration: %1 war inzwischen anderswo geändert worden; die Eingabe im "
                                 "Optionen-Dialog gilt")
                      .arg(where));
    QDialog::accept();
}

void TfrmOptionen::reject()
{
    // Also reached by Escape, so it asks there too; loadGroups then drops every edit, so a dialog
    // shown again starts from the stored state.
    if (!confirm(QStringLiteral("Änderungen wirklich verwerfen?"))) return;
    loadGroups();
    QDialog::reject();
}

bool ExecuteOptionen(QWidget* parent, const MailCheck& mail)
{
    // The dialog lives only for this call; true only when OK saved successfully, since accept
    // returns before closing on any failure.
    TfrmOptionen dialog(parent, mail);
    return dialog.exec() == QDialog::Accepted;
}
