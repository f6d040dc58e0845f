/*
 * Builds the journal settings dialog, which loads the volume checkbox and the AB directory from an
 * INI file when it is constructed and writes them back on OK and again when it is destroyed. OK
 * and "Abbruch" both end in a close check that asks for confirmation when the directory holds no
 * server program file. Escape (through the done override) and the window's close button (through
 * closeEvent) both go through OkClick or CancelClick. When writing, the optional callbacks can
 * store the volume bar's position and pass on the checkbox state.
 */
#include "journal/jrnconfig.h"

#include "config/ABConsts.h"
#include "config/Tools.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString Section = QStringLiteral("Config");
}

QString JournalSettingsPath(const QString& programPath)
{
    // Beside the program, or beside the data of a shared installation.
    const QFileInfo info(programPath);
    // For "/x/journal.exe", completeBaseName gives "journal", so "journal.ini" is appended to
    // whatever directory ABConsts::installDirOf picks for the program's folder.
    return ABConsts::installDirOf(info.absolutePath()) + info.completeBaseName() + QStringLiteral(".ini");
}

bool ServerProgramIn(const QString& directory)
{
    // A blank directory counts as "not found" without any file system check.
    return !IsBlank(directory) && QFileInfo::exists(AddBackslash(directory) + ABConsts::ServerProgramFile);
}

TfrmJournalConfig::TfrmJournalConfig(QString settingsPath, Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), m_settingsPath(std::move(settingsPath)), m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("frmJournalConfig"));
    setWindowTitle(QStringLiteral("Journaleinstellungen"));
    Texte.Add(
        QStringLiteral("ABNotFound"),
        QStringLiteral("Im AB-Verzeichnis wurde kein Zerizevizudirazo gefunden. Dialog trotzdem beenden?"));

    auto* volumeGroup = new QGroupBox(QStringLiteral("Lautstärke"), this);
    chkUseVolume =
        new QCheckBox(QStringLiteral("&Lautstärke beim Abspielen der Nachrichten ändern"), volumeGroup);
    (new QVBoxLayout(volumeGroup))->addWidget(chkUseVolume);

    auto* dirGroup = new QGroupBox(QStringLiteral("Verzeichnisse"), this);
    auto* dirLayout = new QGridLayout(dirGroup);
    edABPath = new QLineEdit(dirGroup);
    edABPath->setMinimumWidth(320);
    btABPathBrowse = new QPushButton(QStringLiteral("..."), dirGroup);
    btABPathBrowse->setFixedWidth(32);
    dirLayout->addWidget(new QLabel(QStringLiteral("AB-Verzeichnis:"), dirGroup), 0, 0, 1, 2);
    dirLayout->addWidget(edABPath, 1, 0);
    dirLayout->addWidget(btABPathBrowse, 1, 1);

    btOk = new QPushButton(QStringLiteral("OK"), this);
    btOk->setDefault(true);
    btCancel = new QPushButton(QStringLiteral("Abbruch"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btOk);
    buttons->addWidget(btCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(volumeGroup);
    layout->addWidget(dirGroup);
    layout->addStretch();
    layout->addLayout(buttons);

    connect(btOk, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { CancelClick(); });
    connect(btABPathBrowse, &QPushButton::clicked, this, &TfrmJournalConfig::BrowseClick);
    // Runs last, after every control exists. Reading fills the controls that ABPath and UseVolume
    // read back.
    ReadSettings();
}

TfrmJournalConfig::~TfrmJournalConfig()
{
    // Whatever the controls hold at destruction reaches the file, and the VolumePosition and
    // EnableVolume callbacks run here too, so anything they capture has to outlive the dialog.
    WriteSettings();
}

QString TfrmJournalConfig::ABPath() const
{
    return edABPath->text();
}

void TfrmJournalConfig::SetABPath(const QString& path)
{
    edABPath->setText(path);
}

bool TfrmJournalConfig::UseVolume() const
{
    return chkUseVolume->isChecked();
}

void TfrmJournalConfig::ReadSettings()
{
    const IniFile ini(m_settingsPath);
    // The default is the checkbox's current state, which is unchecked on the first read from the
    // constructor.
    chkUseVolume->setChecked(ini.readBool(Section, QStringLiteral("UseVolume"), chkUseVolume->isChecked()));
    edABPath->setText(ini.readString(Section, QStringLiteral("ABPath"), QString()));
}

void TfrmJournalConfig::WriteSettings()
{
    IniFile ini(m_settingsPath);
    ini.writeBool(Section, QStringLiteral("UseVolume"), UseVolume());
    ini.writeString(Section, QStringLiteral("ABPath"), ABPath());
    // Without the callback, this call does not touch the "Volume" key.
    if (VolumePosition) ini.writeInteger(Section, QStringLiteral("Volume"), VolumePosition());
    ini.save();
    if (EnableVolume) EnableVolume(UseVolume());
}

bool TfrmJournalConfig::CloseQuery()
{
    // No question is asked when the server program is present. Otherwise only "Yes" lets the
    // dialog close.
    if (ServerProgramIn(ABPath())) return true;
    return m_dialogs.ask(windowTitle(), Texte.Text(QStringLiteral("ABNotFound")),
                         {Dialogs::Button::Yes, Dialogs::Button::No},
                         Dialogs::Icon::Question) == Dialogs::Button::Yes;
}

bool TfrmJournalConfig::OkClick()
{
    if (!CloseQuery()) return false;
    WriteSettings();
    // Reloading right after saving leaves the controls showing what the file now holds.
    ReadSettings();
    // Calls the base class directly, because the done override would route back into OkClick.
    QDialog::done(Accepted);
    return true;
}

bool TfrmJournalConfig::CancelClick()
{
    // Only OK keeps the edits. What the dialog showed comes back, not the file: a directory the
    // journal found at start is in force without being in the file yet.
    chkUseVolume->setChecked(m_shownUseVolume);
    edABPath->setText(m_shownABPath);
    // The check runs on the restored path. If the user answers "No", the dialog stays open showing
    // those restored values.
    if (!CloseQuery()) return false;
    QDialog::done(Rejected);
    return true;
}

void TfrmJournalConfig::done(int result)
{
    // Escape and the like close as "Abbruch" does.
    if (result == Accepted)
        OkClick();
    else
        CancelClick();
}

void TfrmJournalConfig::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Captured on each show, so "Abbruch" returns to the state of the latest opening.
    m_shownABPath = ABPath();
    m_shownUseVolume = UseVolume();
}

void TfrmJournalConfig::closeEvent(QCloseEvent* event)
{
    // The event is ignored so the window does not close by itself. CancelClick decides, and closes
    // through QDialog::done when the check passes.
    event->ignore();
    CancelClick();
}

void TfrmJournalConfig::BrowseClick()
{
    // The dialog is told to accept only folders that contain the server program. The chosen folder
    // is stored with a trailing separator added.
    if (const auto folder = m_dialogs.browseFolder(QStringLiteral("AB-Verzeichnis auswählen"), ABPath(),
                                                    [](const QString& folder) { return ServerProgramIn(folder); }))
        SetABPath(AddBackslash(*folder));
}
