#pragma once
// The journal's own settings (the installation directory it reads the store from, whether the volume
// bar may be used) in the INI file beside its program, and the dialog "Journaleinstellungen" that
// edits them. The dialog's controls hold the settings in memory for the whole run.
#include "ui/Texte.h"

#include <QDialog>
#include <QString>
#include <functional>

class Dialogs;
class QCheckBox;
class QLineEdit;
class QPushButton;

// The settings file of a journal program: its path with the extension replaced by ".ini".
QString JournalSettingsPath(const QString& programPath);
// True when the server's program file lies in the directory.
bool ServerProgramIn(const QString& directory);

class TfrmJournalConfig : public QDialog {
    Q_OBJECT
public:
    TfrmJournalConfig(QString settingsPath, Dialogs& dialogs, QWidget* parent = nullptr);
    ~TfrmJournalConfig() override; // writes the settings: the dialog's last act

    QCheckBox* chkUseVolume;
    QLineEdit* edABPath;
    QPushButton* btABPathBrowse;
    QPushButton* btOk;
    QPushButton* btCancel;
    TTexte Texte;

    // The volume bar's position to store, and what becomes of the bar when the settings are written.
    std::function<int()> VolumePosition;
    std::function<void(bool enabled)> EnableVolume;

    QString ABPath() const;
    void SetABPath(const QString& path);
    bool UseVolume() const;

    void ReadSettings();
    void WriteSettings();

    // The buttons, and the close check every way of closing passes; true when the dialog closed.
    bool OkClick();
    bool CancelClick();
    void BrowseClick();

protected:
    void done(int result) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool CloseQuery();

    QString m_settingsPath;
    Dialogs& m_dialogs;
    QString m_shownABPath; // the values when the dialog came up, which "Abbruch" restores
    bool m_shownUseVolume = false;
};
