/*
 * Builds one modal dialog that serves both import and export of journal messages. Prepare sets the
 * mode, texts and group list before each use, and Options turns the control states into transfer
 * options. OkClick runs a JournalTransfer synchronously, with the input disabled and an endless
 * progress bar showing. Stopping a run is cooperative: "Abbruch" or the window's close only set
 * m_abort, and the transfer reads that flag through its AbortRequested callback. The path is saved
 * under a key chosen by the mode, through OutfitSaver, when a run starts and whenever the dialog
 * closes.
 */
#include "journal/jrnimport.h"

#include "journal/jrnops.h"
#include "platform/Clock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QVBoxLayout>

namespace {
constexpr int StatusWidth = 200;
const QString ImportPathKey = QStringLiteral("ImportPath");
const QString ExportPathKey = QStringLiteral("ExportPath");
} // namespace

TfrmImportExport::TfrmImportExport(const TTexte& texte, Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), OutfitSaver(QStringLiteral("frmImportExport")), m_texte(texte), m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("frmImportExport"));
    setModal(true);
    m_input = new QWidget;
    lbPath = new QLabel;
    // The edit starts from the stored export path. Prepare does not reload it when switching
    // modes.
    edPath = new QLineEdit(OutfitSaver.ReadString(ExportPathKey, QString()));
    btBrowsePath = new QPushButton(QStringLiteral("..."));
    // The button is as wide as "...." plus 16 pixels of padding.
    btBrowsePath->setFixedWidth(btBrowsePath->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 16);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(edPath, 1);
    pathRow->addWidget(btBrowsePath);

    rbtAlle = new QRadioButton(QStringLiteral("alle Nachrichten"));
    rbtSelekt = new QRadioButton(QStringLiteral("selektierte Einträge"));
    rbtDate = new QRadioButton(QStringLiteral("nach Datum:"));
    // This is the export default. Prepare switches to "alle Nachrichten" on import, where selected
    // entries are not offered.
    rbtSelekt->setChecked(true);
    const QDateTime now = Clock::Now();
    dtpVon = new QDateTimeEdit(now.addDays(-30));
    dtpBis = new QDateTimeEdit(now);
    for (QDateTimeEdit* picker : {dtpVon, dtpBis}) {
        picker->setCalendarPopup(true);
        picker->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm"));
        // The date pickers stay disabled until "nach Datum:" is checked. The toggled handler below
        // keeps them in step.
        picker->setEnabled(false);
    }
    auto* which = new QGroupBox;
    auto* whichLayout = new QGridLayout(which);
    whichLayout->addWidget(rbtAlle, 0, 0, 1, 4);
    whichLayout->addWidget(rbtSelekt, 1, 0, 1, 4);
    whichLayout->addWidget(rbtDate, 2, 0, 1, 4);
    whichLayout->addWidget(new QLabel(QStringLiteral("von:")), 3, 0);
    whichLayout->addWidget(dtpVon, 3, 1);
    whichLayout->addWidget(new QLabel(QStringLiteral("bis:")), 3, 2);
    whichLayout->addWidget(dtpBis, 3, 3);
    whichLayout->setColumnStretch(1, 1);
    whichLayout->setColumnStretch(3, 1);
    chkDeleteOrgs = new QCheckBox(QStringLiteral("aus Herkunftsordner löschen"));

    pnlKopierenIn = new QGroupBox(QStringLiteral("kopieren in :"));
    rbUrsprungsgruppe = new QRadioButton(QStringLiteral("Herkunftsgruppe"));
    rbBestimmteGruppe = new QRadioButton(QStringLiteral("bestimmte Gruppe :"));
    cbGruppe = new QComboBox;
    cbGruppe->setEditable(true);
    chkCallerEqualize = new QCheckBox(QStringLiteral("Anrufernamen abgleichen"));
    auto* target = new QGridLayout(pnlKopierenIn);
    target->addWidget(rbUrsprungsgruppe, 0, 0, 1, 2);
    target->addWidget(rbBestimmteGruppe, 1, 0);
    target->addWidget(cbGruppe, 1, 1);
    target->addWidget(chkCallerEqualize, 2, 0, 1, 2);
    target->setColumnStretch(1, 1);

    auto* input = new QVBoxLayout(m_input);
    input->setContentsMargins(0, 0, 0, 0);
    input->addWidget(lbPath);
    input->addLayout(pathRow);
    input->addWidget(which);
    input->addWidget(chkDeleteOrgs);
    input->addWidget(pnlKopierenIn);

    btOk = new QPushButton(QStringLiteral("OK"));
    btOk->setDefault(true);
    btCancel = new QPushButton(QStringLiteral("Abbruch"));
    animateCopy = new QProgressBar;
    animateCopy->setRange(0, 0); // runs without an end, as copying does
    animateCopy->setTextVisible(false);
    animateCopy->hide();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(animateCopy, 1);
    buttons->addStretch();
    buttons->addWidget(btOk);
    buttons->addWidget(btCancel);

    statbarArchive = new QStatusBar;
    statbarArchive->setSizeGripEnabled(false);
    statusPanel = new QLabel;
    statusPanel->setFixedWidth(StatusWidth);
    statbarArchive->addWidget(statusPanel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_input);
    layout->addLayout(buttons);
    layout->addWidget(statbarArchive);
    // A fixed-size constraint makes the dialog shrink and grow with its content, for example when
    // the "kopieren in" box is hidden for export.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_input->setMinimumWidth(380);

    for (QRadioButton* radio : {rbtAlle, rbtSelekt, rbtDate})
        connect(radio, &QRadioButton::toggled, this, [this] {
            dtpVon->setEnabled(rbtDate->isChecked());
            dtpBis->setEnabled(rbtDate->isChecked());
        });
    connect(btOk, &QPushButton::clicked, this, &TfrmImportExport::OkClick);
    connect(btCancel, &QPushButton::clicked, this, &TfrmImportExport::CancelClick);
    connect(btBrowsePath, &QPushButton::clicked, this, &TfrmImportExport::BrowseClick);
}

TfrmImportExport::~TfrmImportExport() = default;

// Call this before each showing. It re-enables the input and clears the previous run's status
// text.
void TfrmImportExport::Prepare(Mode mode, const QStringList& groups, const QString& selectedGroup)
{
    m_mode = mode;
    EnableInput(true);
    statusPanel->clear();
    const bool import = mode == Import;
    setWindowTitle(m_texte.Text(import ? QStringLiteral("Import") : QStringLiteral("Export")));
    lbPath->setText(m_texte.Text(import ? QStringLiteral("ImportDir") : QStringLiteral("ExportDir")));
    rbtSelekt->setEnabled(!import);
    if (import && rbtSelekt->isChecked()) rbtAlle->setChecked(true);
    pnlKopierenIn->setVisible(import);
    if (import) {
        cbGruppe->clear();
        cbGruppe->addItems(groups);
        rbUrsprungsgruppe->setChecked(true);
        // With no groups, groups.value(0) yields an empty text. A given selectedGroup replaces
        // this text and preselects "bestimmte Gruppe".
        cbGruppe->setEditText(groups.value(0));
        if (!selectedGroup.isEmpty()) {
            cbGruppe->setEditText(selectedGroup);
            rbBestimmteGruppe->setChecked(true);
        }
    }
}

JournalTransfer::TOptions TfrmImportExport::Options() const
{
    JournalTransfer::TOptions o;
    // "Selektiert" is the choice whenever neither "alle" nor "nach Datum" is checked.
    o.which = rbtAlle->isChecked()     ? JournalTransfer::TOptions::Alle
              : rbtDate->isChecked()   ? JournalTransfer::TOptions::NachDatum
                                       : JournalTransfer::TOptions::Selektiert;
    o.von = dtpVon->dateTime();
    o.bis = dtpBis->dateTime();
    o.deleteOrgs = chkDeleteOrgs->isChecked();
    // The origin group is used unless a specific group is checked.
    o.ursprungsgruppe = !rbBestimmteGruppe->isChecked();
    o.gruppe = cbGruppe->currentText();
    o.callerEqualize = chkCallerEqualize->isChecked();
    o.path = edPath->text();
    return o;
}

void TfrmImportExport::StorePath()
{
    OutfitSaver.WriteString(m_mode == Import ? ImportPathKey : ExportPathKey, edPath->text());
}

void TfrmImportExport::EnableInput(bool enabled)
{
    m_input->setEnabled(enabled);
    btOk->setEnabled(enabled);
    // The Cancel button stays enabled while the input is off, so a running transfer can still be
    // stopped.
    animateCopy->setVisible(!enabled);
}

void TfrmImportExport::BrowseClick()
{
    const auto chosen = m_dialogs.chooseFolder(
        m_texte.Text(m_mode == Import ? QStringLiteral("ImportSelect") : QStringLiteral("ExportSelect")), edPath->text());
    if (chosen) edPath->setText(*chosen);
}

void TfrmImportExport::OkClick()
{
    const bool import = m_mode == Import;
    // Group names are checked only for an import into a specific group. An invalid name is
    // reported, and the dialog stays open with nothing stored or started.
    if (import && rbBestimmteGruppe->isChecked() && !JournalTransfer::IsValidGroupName(cbGruppe->currentText())) {
        m_dialogs.error(JournalOps::Fill(m_texte.Text(QStringLiteral("InvalidGruppe")), {cbGruppe->currentText()}),
                        {Dialogs::Button::Cancel});
        return;
    }
    // The path is stored before the run, so it is kept even if the transfer fails or is aborted.
    StorePath();
    EnableInput(false);
    m_running = true;
    m_abort = false;
    const QString countKey = import ? QStringLiteral("ImportCount") : QStringLiteral("ExportCount");
    JournalTransfer::TTransfer transfer(installDir, m_dialogs, m_texte);
    // The callbacks capture by reference, which works because the transfer is local and ends with
    // this call. Progress reuses the count text of the final message.
    transfer.Progress = [&](int count) {
        statusPanel->setText(JournalOps::Fill(m_texte.Text(countKey), {QString::number(count)}));
    };
    // Each poll first calls KeepAlive, when it is set, then reports whether "Abbruch" was pressed.
    transfer.AbortRequested = [&] {
        if (KeepAlive) KeepAlive();
        return m_abort;
    };
    transfer.Removed = RowRemoved;
    bool aborted = false;
    // An export without an ExportRows callback passes an empty row list.
    const int count = import ? transfer.Import(Options(), callerBase, aborted)
                             : transfer.Export(ExportRows ? ExportRows() : QList<JournalTransfer::TExportRow>(),
                                               Options(), aborted);
    m_running = false;
    EnableInput(true);
    if (transfer.Refused) return; // told why; the dialog stays for another folder
    // The skipped, failed and abort notes can each appear, in that order, before the outcome is
    // decided.
    if (transfer.Skipped > 0)
        m_dialogs.info(JournalOps::Fill(m_texte.Text(QStringLiteral("TransferInUse")), {QString::number(transfer.Skipped)}));
    if (transfer.Failed > 0)
        m_dialogs.error(JournalOps::Fill(m_texte.Text(QStringLiteral("CopyFailed")), {QString::number(transfer.Failed)}),
                        {Dialogs::Button::OK});
    // After an abort the dialog stays open for another attempt.
    if (aborted) {
        m_dialogs.info(m_texte.Text(import ? QStringLiteral("ImportFailed") : QStringLiteral("ExportFailed")));
        return;
    }
    // Reached only for a run that was neither refused nor aborted, for example "3" filled into the
    // count text for three messages.
    m_dialogs.info(JournalOps::Fill(m_texte.Text(countKey), {QString::number(count)}));
    accept();
}

void TfrmImportExport::CancelClick()
{
    // While a run is going, this only raises the flag that the transfer's AbortRequested reads.
    if (m_running)
        m_abort = true;
    else
        reject();
}

// Also reached through accept and reject, so the path is stored once more on every close.
// m_running is already false on those paths.
void TfrmImportExport::done(int result)
{
    // Closing by the window's button while a run goes on stops the run instead.
    if (m_running) {
        m_abort = true;
        return;
    }
    StorePath();
    QDialog::done(result);
}
