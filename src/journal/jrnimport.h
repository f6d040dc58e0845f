#pragma once
// The import and export dialog: the directory, which messages, the deletion of the originals, the
// target group and the reconciling of caller names of an import; a run can be stopped.
#include "journal/jrntransfer.h"
#include "ui/OutfitSaver.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStatusBar;

class TfrmImportExport : public QDialog {
    Q_OBJECT
public:
    enum Mode { Import, Export };
    TfrmImportExport(const TTexte& texte, Dialogs& dialogs, QWidget* parent = nullptr);
    ~TfrmImportExport() override;

    // Sets the dialog up for a mode; groups: the store's, selectedGroup: the tree's group (empty for
    // the root).
    void Prepare(Mode mode, const QStringList& groups, const QString& selectedGroup);
    void OkClick();
    void CancelClick();
    void BrowseClick();
    bool Running() const { return m_running; }
    JournalTransfer::TOptions Options() const;

    // What the run works on: the installation, the journal's rows, the caller directory's base.
    QString installDir;
    QString callerBase;
    std::function<QList<JournalTransfer::TExportRow>()> ExportRows;
    std::function<void(const QString& msgFile)> RowRemoved;
    // Between messages of a run (the window keeps answering, "Abbruch" can be pressed).
    std::function<void()> KeepAlive;

    TOutfitSaver OutfitSaver;
    QLabel* lbPath;
    QLineEdit* edPath;
    QPushButton* btBrowsePath;
    QRadioButton* rbtAlle;
    QRadioButton* rbtSelekt;
    QRadioButton* rbtDate;
    QDateTimeEdit* dtpVon;
    QDateTimeEdit* dtpBis;
    QCheckBox* chkDeleteOrgs;
    QGroupBox* pnlKopierenIn;
    QRadioButton* rbUrsprungsgruppe;
    QRadioButton* rbBestimmteGruppe;
    QComboBox* cbGruppe;
    QCheckBox* chkCallerEqualize;
    QPushButton* btOk;
    QPushButton* btCancel;
    QProgressBar* animateCopy;
    QStatusBar* statbarArchive;
    QLabel* statusPanel;

protected:
    void done(int result) override;

private:
    void StorePath();
    void EnableInput(bool enabled);
    QWidget* m_input;
    const TTexte& m_texte;
    Dialogs& m_dialogs;
    Mode m_mode = Export;
    bool m_running = false;
    bool m_abort = false;
};
