/*
 * Builds the pages of the options dialog: call settings, a list of numbers, mail, and greetings.
 * The call and mail pages copy values between their widgets and a TTeilnehmer through load and
 * store. The greeting page instead edits the Ansagetexte table of the target set by setTarget in
 * place and rebuilds its tree from GreetingTree after each change; it plays through an
 * AnsagePlayer given by setPlayer and keeps the play and stop buttons in step with the player's
 * finished signal. The mail page does no checking itself: it emits checkRequested and shows the
 * answer handed back through showCheck.
 */
#include "options/OptionenSeiten.h"

#include "audio/Alawwav.h"
#include "config/ABConsts.h"
#include "config/Tools.h"
#include "options/AnsageImport.h"
#include "options/AnsagePlayer.h"
#include "options/AnsagenBaum.h"
#include "options/frmZeitraum.h"
#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The filter shared by the ring-sound, import and export file dialogs.
const QString waveFilter = QStringLiteral("Windows WAV-Datei (*.wav)");

QSpinBox* spinBox(int minimum, int maximum)
{
    auto* box = new QSpinBox;
    box->setRange(minimum, maximum);
    box->setAlignment(Qt::AlignRight);
    return box;
}

} // namespace

// ---- TAnrufeSeite ----------------------------------------------------------------------------------

TAnrufeSeite::TAnrufeSeite(Art art, QWidget* parent)
    : QWidget(parent)
{
    // Answering waits 1 to 120 seconds; the longest recording may be 0 to 999.
    edAnnahmeSek = spinBox(1, 120);
    edAnnahmeMsgExistSek = spinBox(1, 120);
    edMaxDauer = spinBox(0, 999);
    chkDeaktiviert = new QCheckBox(QStringLiteral("Deaktiviert - autom. Aktivierung nach:"));
    edAutoAktiv = spinBox(1, 999);
    chkNurAnsage = new QCheckBox(QStringLiteral("Nur Ansage"));
    chkAblehnung = new QCheckBox(QStringLiteral("eingehenden Ruf ablehnen"));
    chkMithoeren = new QCheckBox(QStringLiteral("Mithören während der Aufzeichnung"));
    chkKlingelnAktiv = new QCheckBox(QStringLiteral("Klingelsignal:"));
    edKlingeln = new QLineEdit;
    edKlingeln->setReadOnly(true);
    edKlingeln->setCursor(Qt::PointingHandCursor);
    // The field cannot be typed in; the event filter below turns a click on it into a file choice.
    edKlingeln->installEventFilter(this);
    // A Gruppe page offers bringing the journal forward when a message arrives; any other kind
    // offers bringing the program forward on a call.
    chkRestore = new QCheckBox(art == Art::Gruppe ? QStringLiteral("Journal bei Nachrichteneingang in den Vordergrund")
                                                  : QStringLiteral("Programm bei Anruf in den Vordergrund"));

    auto* grid = new QGridLayout(this);
    // Puts the caption in column 0 and the spin box in column 1 of the given row.
    const auto addSpin = [grid](int row, QWidget* caption, QSpinBox* box) {
        grid->addWidget(caption, row, 0);
        grid->addWidget(box, row, 1);
    };
    addSpin(0, new QLabel(QStringLiteral("Rufannahme nach:")), edAnnahmeSek);
    addSpin(1, new QLabel(QStringLiteral("wenn neue Nachrichten vorhanden:")), edAnnahmeMsgExistSek);
    addSpin(2, new QLabel(QStringLiteral("max. Aufzeichnungsdauer  je Anruf:")), edMaxDauer);
    // The check box serves as the caption of the automatic activation field.
    addSpin(3, chkDeaktiviert, edAutoAktiv);
    grid->addWidget(chkNurAnsage, 4, 0, 1, 3);
    grid->addWidget(chkAblehnung, 5, 0, 1, 3);
    grid->addWidget(chkMithoeren, 6, 0, 1, 3);
    grid->addWidget(chkKlingelnAktiv, 7, 0);
    grid->addWidget(edKlingeln, 7, 1, 1, 2);
    grid->addWidget(chkRestore, 8, 0, 1, 3);
    // Column 2 and row 9 take up the spare room, so the controls stay packed at the top left.
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(9, 1);
    // All four spin boxes get the width edMaxDauer asks for plus 8 pixels, so they line up in one
    // column.
    const int spinWidth = edMaxDauer->sizeHint().width() + 8;
    for (QSpinBox* box : {edAnnahmeSek, edAnnahmeMsgExistSek, edMaxDauer, edAutoAktiv}) box->setFixedWidth(spinWidth);
    edKlingeln->setMinimumWidth(280);
}

void TAnrufeSeite::load(const TTeilnehmer& values)
{
    edAnnahmeSek->setValue(values.AnnahmeSek);
    edAnnahmeMsgExistSek->setValue(values.AnnahmeMsgExistSek);
    edMaxDauer->setValue(values.MaxDauer);
    chkDeaktiviert->setChecked(values.Deaktiviert);
    edAutoAktiv->setValue(values.AutoAktiv);
    chkNurAnsage->setChecked(values.NurAnsage);
    chkAblehnung->setChecked(values.Ablehnung);
    chkMithoeren->setChecked(values.Mithoeren);
    chkKlingelnAktiv->setChecked(values.KlingelnAktiv);
    edKlingeln->setText(values.Klingeln);
    // The tool tip shows the whole path when the field is too narrow for it.
    edKlingeln->setToolTip(values.Klingeln);
    chkRestore->setChecked(values.Restore);
}

void TAnrufeSeite::store(TTeilnehmer& values) const
{
    values.AnnahmeSek = edAnnahmeSek->value();
    values.AnnahmeMsgExistSek = edAnnahmeMsgExistSek->value();
    values.MaxDauer = edMaxDauer->value();
    values.Deaktiviert = chkDeaktiviert->isChecked();
    values.AutoAktiv = edAutoAktiv->value();
    values.NurAnsage = chkNurAnsage->isChecked();
    values.Ablehnung = chkAblehnung->isChecked();
    values.Mithoeren = chkMithoeren->isChecked();
    values.KlingelnAktiv = chkKlingelnAktiv->isChecked();
    values.Klingeln = edKlingeln->text();
    values.Restore = chkRestore->isChecked();
}

bool TAnrufeSeite::eventFilter(QObject* watched, QEvent* event)
{
    // A click on the ring-sound field chooses the file.
    if (watched == edKlingeln && event->type() == QEvent::MouseButtonPress && isEnabled()) {
        // The dialog opens in the greeting directory when no file is set, else in the directory of
        // the current file.
        const QString start = edKlingeln->text().isEmpty() ? ABConsts::GreetingDir() : QFileInfo(edKlingeln->text()).path();
        if (const auto file = Dialogs::instance().chooseFile(QStringLiteral("Klingeln importieren"), start, waveFilter))
        {
            edKlingeln->setText(*file);
            edKlingeln->setToolTip(*file);
        }
        // Returning true keeps the press from the field, whether a file was chosen or the dialog
        // was cancelled.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- TNummernListe ---------------------------------------------------------------------------------

TNummernListe::TNummernListe(const QString& caption, QWidget* parent)
    : QWidget(parent)
{
    auto* label = new QLabel(caption);
    edNummer = new QLineEdit;
    // The buddy lets the label's mnemonic focus the number field.
    label->setBuddy(edNummer);
    lbNummern = new QListWidget;
    btSpeichern = new QPushButton(QStringLiteral("&Speichern"));
    btLoeschen = new QPushButton(QStringLiteral("&Löschen"));

    auto* grid = new QGridLayout(this);
    grid->addWidget(label, 0, 0, 1, 2);
    grid->addWidget(edNummer, 1, 0);
    grid->addWidget(btSpeichern, 1, 1);
    grid->addWidget(lbNummern, 2, 0);
    auto* side = new QVBoxLayout;
    side->addWidget(btLoeschen);
    side->addStretch();
    grid->addLayout(side, 2, 1);
    // No margins, so the list lines up with the page it is placed in.
    grid->setContentsMargins(0, 0, 0, 0);

    connect(edNummer, &QLineEdit::textChanged, this, &TNummernListe::updateButtons);
    connect(lbNummern, &QListWidget::currentRowChanged, this, &TNummernListe::updateButtons);
    connect(btSpeichern, &QPushButton::clicked, this, [this] {
        // The text is added as typed; updateButtons then disables saving, since the field is empty
        // again.
        lbNummern->addItem(edNummer->text());
        edNummer->clear();
        updateButtons();
    });
    connect(btLoeschen, &QPushButton::clicked, this, [this] {
        delete lbNummern->takeItem(lbNummern->currentRow());
        updateButtons();
    });
    updateButtons();
}

void TNummernListe::setItems(const QStringList& items)
{
    lbNummern->clear();
    lbNummern->addItems(items);
    edNummer->clear();
    updateButtons();
}

QStringList TNummernListe::items() const
{
    QStringList result;
    for (int row = 0; row < lbNummern->count(); ++row) result.append(lbNummern->item(row)->text());
    return result;
}

void TNummernListe::setActive(bool active)
{
    m_active = active;
    updateButtons();
}

void TNummernListe::updateButtons()
{
    const QString text = edNummer->text();
    // Saving needs an active list, a text that is not blank and no identical text in the list; the
    // comparison is exact, so only the very same text counts as a duplicate.
    btSpeichern->setEnabled(m_active && !IsBlank(text) && !items().contains(text));
    // Deleting needs only a selected row, active or not.
    btLoeschen->setEnabled(lbNummern->currentRow() >= 0);
}

// ---- TMailSeite ------------------------------------------------------------------------------------

TMailSeite::TMailSeite(QWidget* parent)
    : QWidget(parent)
{
    chkMail = new QCheckBox(QStringLiteral("Mail an:"));
    edMailTo = new QLineEdit;
    chkMailAddMsg = new QCheckBox(QStringLiteral("Nachrichtendatei im Anhang mitschicken"));
    // Attaching the message is on until load sets the stored value.
    chkMailAddMsg->setChecked(true);

    auto* grid = new QGridLayout(this);
    grid->addWidget(chkMail, 0, 0);
    grid->addWidget(edMailTo, 0, 1);
    grid->addWidget(chkMailAddMsg, 1, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(2, 1);

    // editingFinished comes on Return and on losing focus; the check then runs only for an edited
    // text.
    connect(edMailTo, &QLineEdit::editingFinished, this, [this] { checkAddress(true); });
    connect(chkMail, &QCheckBox::toggled, this, [this](bool checked) {
        // Switching mail on checks the address already in the field, edited or not.
        if (checked) checkAddress(false);
    });
}

void TMailSeite::load(const TTeilnehmer& values)
{
    // Showing stored values is no edit: the address is checked only when the user changes it.
    m_loading = true;
    // This emits toggled, which would ask for a check; m_loading holds it back.
    chkMail->setChecked(values.Mail);
    edMailTo->setText(values.MailTo);
    chkMailAddMsg->setChecked(values.MailAddMsg);
    m_loading = false;
}

void TMailSeite::store(TTeilnehmer& values) const
{
    values.Mail = chkMail->isChecked();
    values.MailTo = edMailTo->text();
    values.MailAddMsg = chkMailAddMsg->isChecked();
}

void TMailSeite::checkAddress(bool fieldLeft)
{
    // Nothing is checked while loading, while mail is off or while the field is blank.
    if (m_loading || !chkMail->isChecked() || IsBlank(edMailTo->text())) return;
    // The field is left again whenever a message box takes the focus: only an edited text is new.
    if (fieldLeft && !edMailTo->isModified()) return;
    // Clearing the flag keeps the next focus loss without an edit from asking again.
    edMailTo->setModified(false);
    emit checkRequested(edMailTo->text());
}

void TMailSeite::showCheck(const QString& address, MailCheck::Result result, const QString& resolved)
{
    // An answer for an address the field no longer holds is ignored, for instance when the user
    // typed on during the check.
    if (edMailTo->text() != address) return;
    // A known address is replaced by its resolved form; any other result switches mail off.
    if (result == MailCheck::Result::Known)
        edMailTo->setText(resolved);
    else
        chkMail->setChecked(false);
}

// ---- TAnsagenSeite ---------------------------------------------------------------------------------

TAnsagenSeite::TAnsagenSeite(QWidget* parent)
    : QWidget(parent)
{
    tvAnsagen = new QTreeWidget;
    tvAnsagen->setHeaderHidden(true);
    tvAnsagen->setMinimumWidth(260);
    btImport = new QPushButton(QStringLiteral("Import"));
    btExport = new QPushButton(QStringLiteral("Export"));
    btLoeschen = new QPushButton(QStringLiteral("Löschen"));
    btPlay = new QToolButton;
    btPlay->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    btStop = new QToolButton;
    btStop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));

    lbDateiname = new QLabel;
    lbDateiname->setWordWrap(true);
    // The file name can be selected and copied, but not edited.
    lbDateiname->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbFormat = new QLabel;
    lbLaenge = new QLabel;
    auto* info = new QGroupBox(QStringLiteral("Ansagetexte-Info"));
    auto* infoLayout = new QFormLayout(info);
    infoLayout->addRow(QStringLiteral("Dateiname:"), lbDateiname);
    infoLayout->addRow(QStringLiteral("Format:"), lbFormat);
    infoLayout->addRow(QStringLiteral("Länge:"), lbLaenge);

    gbZeitabhaengig = new QGroupBox(QStringLiteral("zeitabhängige Ansagen"));
    btZeitZufuegen = new QPushButton(QStringLiteral("Zu&fügen"));
    btZeitAendern = new QPushButton(QStringLiteral("&Ändern"));
    btZeitLoeschen = new QPushButton(QStringLiteral("Lö&schen"));
    auto* zeitLayout = new QHBoxLayout(gbZeitabhaengig);
    zeitLayout->addWidget(btZeitZufuegen);
    zeitLayout->addWidget(btZeitAendern);
    zeitLayout->addWidget(btZeitLoeschen);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btImport);
    buttons->addWidget(btExport);
    buttons->addWidget(btLoeschen);
    buttons->addStretch();
    buttons->addWidget(btPlay);
    buttons->addWidget(btStop);

    auto* right = new QVBoxLayout;
    right->addLayout(buttons);
    right->addWidget(info);
    right->addWidget(gbZeitabhaengig);
    right->addStretch();

    auto* layout = new QHBoxLayout(this);
    // Tree and right column share the width equally.
    layout->addWidget(tvAnsagen, 1);
    layout->addLayout(right, 1);

    connect(tvAnsagen, &QTreeWidget::currentItemChanged, this, &TAnsagenSeite::tvAnsagenChange);
    connect(btImport, &QPushButton::clicked, this, &TAnsagenSeite::btImportClick);
    connect(btExport, &QPushButton::clicked, this, &TAnsagenSeite::btExportClick);
    connect(btLoeschen, &QPushButton::clicked, this, &TAnsagenSeite::btLoeschenClick);
    connect(btPlay, &QToolButton::clicked, this, &TAnsagenSeite::btPlayClick);
    connect(btStop, &QToolButton::clicked, this, &TAnsagenSeite::btStopClick);
    connect(btZeitZufuegen, &QPushButton::clicked, this, &TAnsagenSeite::btZeitZufuegenClick);
    connect(btZeitAendern, &QPushButton::clicked, this, &TAnsagenSeite::btZeitAendernClick);
    connect(btZeitLoeschen, &QPushButton::clicked, this, &TAnsagenSeite::btZeitLoeschenClick);
    // Without a target the tree shows the fixed nodes only and stays disabled.
    rebuildTree();
}

TAnsagenSeite::~TAnsagenSeite()
{
    // The page never deletes the player; dropping its connections first keeps the player's signals
    // from reaching a page that is being destroyed.
    if (m_player) m_player->disconnect(this);
}

void TAnsagenSeite::setPlayer(AnsagePlayer* player)
{
    // The old player's connections go before the switch, so its end can no longer change this
    // page's buttons.
    if (m_player) m_player->disconnect(this);
    m_player = player;
    if (!m_player) return;
    connect(m_player, &AnsagePlayer::finished, this, &TAnsagenSeite::playEnded);
    // Only the page that started the greeting tells of the taken device.
    connect(m_player, &AnsagePlayer::busy, this, [this] {
        // m_playing is set only on the page that started playing, so other pages sharing the
        // player stay silent.
        if (!m_playing.isEmpty()) deviceBusy();
    });
}

void TAnsagenSeite::setTarget(TTeilnehmer* target)
{
    m_target = target;
    // A new target brings a new greeting table, so the tree is built again.
    rebuildTree();
}

QString TAnsagenSeite::selectedName() const
{
    const QTreeWidgetItem* item = tvAnsagen->currentItem();
    // UserRole holds the node's full name, such as "Fernabfrage\Config-Menü".
    return item ? item->data(0, Qt::UserRole).toString() : QString();
}

bool TAnsagenSeite::selectName(const QString& name)
{
    // The wildcard with a recursive match yields every item at any depth; full names are then
    // compared exactly.
    const auto found = tvAnsagen->findItems(QStringLiteral("*"), Qt::MatchWildcard | Qt::MatchRecursive);
    for (QTreeWidgetItem* item : found) {
        if (item->data(0, Qt::UserRole).toString() == name) {
            tvAnsagen->setCurrentItem(item);
            // The first item with that name becomes current.
            return true;
        }
    }
    return false;
}

void TAnsagenSeite::rebuildTree()
{
    const QString selected = selectedName();
    // Signals stay blocked while the tree is cleared and filled, so currentItemChanged does not
    // run tvAnsagenChange for each passing item; it is called once at the end.
    const QSignalBlocker block(tvAnsagen);
    tvAnsagen->clear();
    QHash<QString, QTreeWidgetItem*> items;
    // Without a target an empty table is used, giving the fixed nodes alone.
    const QList<AnsagenKnoten> nodes = GreetingTree(m_target ? m_target->Ansagetexte : QList<TAnsagetext>());
    for (const AnsagenKnoten& node : nodes) {
        // A parent always comes before its children in the node list, so it is found here; a name
        // not found gives null and a top-level item.
        QTreeWidgetItem* parent = items.value(node.parent);
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvAnsagen);
        item->setText(0, node.caption);
        item->setData(0, Qt::UserRole, node.name);
        // UserRole + 1 holds the leaf flag and UserRole + 2 the period flag; tvAnsagenChange reads
        // both.
        item->setData(0, Qt::UserRole + 1, node.leaf);
        item->setData(0, Qt::UserRole + 2, node.period);
        // Period nodes are not entered as parents, so nothing is placed below them.
        if (!node.period) items.insert(node.name, item);
    }
    tvAnsagen->expandAll();
    tvAnsagen->setEnabled(m_target != nullptr);
    // Keep the selected position if it still exists, else the first node.
    if (selected.isEmpty() || !selectName(selected)) tvAnsagen->setCurrentItem(tvAnsagen->topLevelItem(0));
    // Called by hand because the blocked tree sent no change signal.
    tvAnsagenChange();
}

QString TAnsagenSeite::selectedFile() const
{
    // The file of the entry for the selected name, case ignored; empty without a target or entry.
    return m_target ? GreetingEntryFile(m_target->Ansagetexte, selectedName()) : QString();
}

void TAnsagenSeite::tvAnsagenChange()
{
    lbDateiname->clear();
    lbFormat->clear();
    lbLaenge->clear();
    // A greeting still playing for the former selection is stopped first.
    btStopClick();
    // Every button starts disabled; the steps below enable each one only when its condition holds.
    for (QWidget* button : std::initializer_list<QWidget*>{btImport, btExport, btLoeschen, btPlay, btStop,
                                                           btZeitZufuegen, btZeitAendern, btZeitLoeschen})
        button->setEnabled(false);

    const QTreeWidgetItem* item = tvAnsagen->currentItem();
    if (!item || !m_target) return;
    const QString name = selectedName();
    const bool leaf = item->data(0, Qt::UserRole + 1).toBool();
    const bool period = item->data(0, Qt::UserRole + 2).toBool();

    // The remote-inquiry greetings have no time-dependent variants.
    const bool remote = name.startsWith(QStringLiteral("Fernabfrage\\"), Qt::CaseInsensitive) ||
                        name.compare(QStringLiteral("Fernabfrage"), Qt::CaseInsensitive) == 0;
    // The period group is hidden for the remote-inquiry node and everything below it.
    gbZeitabhaengig->setVisible(!remote);
    // Adding a variant needs a top-level node that is not itself a variant: "Hauptansage"
    // qualifies, "Hauptansage\<period>" does not.
    btZeitZufuegen->setEnabled(!remote && !period && item->parent() == nullptr);
    // Changing and deleting apply only to a time-dependent variant.
    btZeitAendern->setEnabled(!remote && period);
    btZeitLoeschen->setEnabled(!remote && period);

    // Headings such as "Config-Menü" stop here: no import and no file information.
    if (!leaf) return;
    // Import is offered for any greeting, with or without an entry.
    btImport->setEnabled(true);
    // An entry whose file is gone can still be removed.
    btLoeschen->setEnabled(HasGreetingEntry(m_target->Ansagetexte, name));
    const QString file = selectedFile();
    // An entry without a file, such as a variant just added, shows nothing further.
    if (file.isEmpty() || !QFileInfo(file).isFile()) return;
    lbDateiname->setText(file);
    bool readable = false;
    try {
        // The reader leaves a file it cannot open, or one without "fmt " or "data", closed without
        // an exception; that is as unreadable as a broken header.
        TWave wave(file, TWave::ReadFileOrResource);
        if (wave.IsOpen()) {
            lbFormat->setText(wave.FormatText());
            lbLaenge->setText(wave.DurationText());
            readable = true;
        }
    } catch (const EWaveError&) {
    }
    // An unreadable file shows the error text, and play and export stay disabled.
    if (!readable) {
        lbFormat->setText(QStringLiteral("Fehler!"));
        lbLaenge->setText(QStringLiteral("?"));
        return;
    }
    // Play is offered only when a player has been set.
    btPlay->setEnabled(m_player != nullptr);
    btExport->setEnabled(true);
}

void TAnsagenSeite::btImportClick()
{
    const QString name = selectedName();
    if (!m_target || name.isEmpty()) return;
    Dialogs& dialogs = Dialogs::instance();
    const auto source = dialogs.chooseFile(QStringLiteral("Ansagetext importieren"), ABConsts::GreetingDir(), waveFilter);
    // A cancelled dialog or a path that is no file changes nothing.
    if (!source || !QFileInfo(*source).isFile()) return;
    // The line plays 8 kHz mono: the greeting is kept in that form in the greeting directory.
    const AnsageImport imported = ImportGreeting(*source, ABConsts::GreetingDir());
    // On failure the message is shown and the table stays as it was.
    if (imported.file.isEmpty()) {
        dialogs.error(imported.error, {Dialogs::Button::OK});
        return;
    }
    // Earlier entries for this name are replaced, so the name has a single entry; only the table
    // entry goes, the old file is not deleted here.
    RemoveGreetingEntries(m_target->Ansagetexte, name);
    m_target->Ansagetexte.append({name, imported.file});
    rebuildTree();
}

void TAnsagenSeite::btExportClick()
{
    const QString file = selectedFile();
    if (file.isEmpty() || !QFileInfo(file).isFile()) return;
    const auto target = Dialogs::instance().chooseSaveFile(QStringLiteral("Ansagetext exportieren"),
                                                           QFileInfo(file).fileName(), waveFilter);
    // Exporting a file onto itself is skipped, since removing the target below would remove the
    // greeting itself.
    if (!target || QFileInfo(*target).absoluteFilePath() == QFileInfo(file).absoluteFilePath()) return;
    // Copy beside the target first, so a failed copy leaves an existing file as it was.
    const QString partial = *target + QStringLiteral(".part");
    // A leftover ".part" file is removed first, because QFile::copy does not overwrite an existing
    // file.
    QFile::remove(partial);
    if (!QFile::copy(file, partial)) return;
    // QFile::rename does not replace an existing file, so the old target is removed first.
    QFile::remove(*target);
    // A failed rename leaves no ".part" file behind.
    if (!QFile::rename(partial, *target)) QFile::remove(partial);
}

void TAnsagenSeite::btLoeschenClick()
{
    if (!m_target) return;
    // Removes the entries of the selected name; the button is enabled only when such an entry
    // exists.
    RemoveGreetingEntries(m_target->Ansagetexte, selectedName());
    rebuildTree();
}

void TAnsagenSeite::btPlayClick()
{
    const QString file = selectedFile();
    if (!m_player || file.isEmpty()) return;
    // When the player refuses, the busy message is shown and the buttons stay as they were.
    if (!m_player->play(file)) {
        deviceBusy();
        return;
    }
    // The playing file marks this page as the one playing; playEnded and the busy handler check
    // it.
    m_playing = file;
    btPlay->setEnabled(false);
    btStop->setEnabled(true);
}

void TAnsagenSeite::deviceBusy()
{
    Dialogs::instance().error(QStringLiteral("Soundausgabegerät bereits belegt. Bitte später noch einmal versuchen."),
                              {Dialogs::Button::OK});
}

void TAnsagenSeite::btStopClick()
{
    // With nothing playing this does nothing, so the call from tvAnsagenChange is harmless.
    if (m_playing.isEmpty()) return;
    // stop() may already emit finished and so run playEnded; the second call then returns at once,
    // since m_playing is empty.
    if (m_player) m_player->stop();
    playEnded();
}

void TAnsagenSeite::playEnded()
{
    if (m_playing.isEmpty()) return;
    m_playing.clear();
    // Play is offered again when a file name is shown and a player exists.
    btPlay->setEnabled(!lbDateiname->text().isEmpty() && m_player != nullptr);
    btStop->setEnabled(false);
}

void TAnsagenSeite::btZeitZufuegenClick()
{
    const QString name = selectedName();
    if (!m_target || name.isEmpty()) return;
    Zeitraum zeitraum;
    // A cancelled dialog or an empty period text adds nothing.
    if (!Execute(zeitraum, this) || zeitraum.ZeitraumText().isEmpty()) return;
    // The variant's name is the greeting's name, a backslash and the period text, such as
    // "Hauptansage\<period>".
    const QString entry = name + '\\' + zeitraum.ZeitraumText();
    if (HasGreetingEntry(m_target->Ansagetexte, entry)) return; // the variant exists already
    // The new variant has no file yet; an import on it supplies one.
    m_target->Ansagetexte.append({entry, QString()});
    rebuildTree();
    // The rebuild keeps the former selection; the new variant is selected instead.
    selectName(entry);
}

void TAnsagenSeite::btZeitAendernClick()
{
    const QTreeWidgetItem* item = tvAnsagen->currentItem();
    // A child node is required; the button is enabled only for variants, which always have a
    // parent.
    if (!m_target || !item || !item->parent()) return;
    const QString name = selectedName();
    Zeitraum zeitraum;
    // The dialog starts from the node's caption, which is the period text.
    zeitraum.SetZeitraumText(item->text(0));
    if (!Execute(zeitraum, this) || zeitraum.ZeitraumText().isEmpty()) return;
    const QString renamed = item->parent()->data(0, Qt::UserRole).toString() + '\\' + zeitraum.ZeitraumText();
    // Renaming onto another entry's name is refused; a change of case alone is allowed, because
    // that name matches the entry itself.
    if (renamed.compare(name, Qt::CaseInsensitive) != 0 && HasGreetingEntry(m_target->Ansagetexte, renamed)) return;
    // Every entry with the old name is renamed, case ignored, and keeps its file.
    for (TAnsagetext& entry : m_target->Ansagetexte)
        if (entry.Name.compare(name, Qt::CaseInsensitive) == 0) entry.Name = renamed;
    rebuildTree();
    selectName(renamed);
}

void TAnsagenSeite::btZeitLoeschenClick()
{
    if (!m_target) return;
    // Removes the selected variant's entries, together with their links to files.
    RemoveGreetingEntries(m_target->Ansagetexte, selectedName());
    rebuildTree();
}
