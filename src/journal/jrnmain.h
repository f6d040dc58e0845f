#pragma once
// Rufbuch's main window: the group tree, the message list with its status images and counts, the
// toolbars and menus, the reload on notices from server and journals, playback and the settings.
#include "ipc/Exchange.h"
#include "ipc/fxComm.h"
#include "journal/jrnlist.h"
#include "ui/OutfitSaver.h"
#include "ui/Texte.h"

#include <QHash>
#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>

class Dialogs;
class QAction;
class QLabel;
class QPrinter;
class QSlider;
class QSplitter;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class TJournalModel;
class TJournalPlayback;
class TNachricht;
class TSortListView;
class TfrmJournalConfig;
class TfrmMemo;
class TfrmImportExport;

class TfrmJournal : public QMainWindow {
    Q_OBJECT
public:
    // The window of the journal program at programPath (its settings file lies beside it).
    TfrmJournal(const QString& programPath, Dialogs& dialogs, QWidget* parent = nullptr);
    ~TfrmJournal() override;

    // The window class and caption a second start looks for.
    static const QString WindowClass;
    static const QString Caption;
    // A second start: when a journal window runs, asks it to refresh and returns true.
    static bool RefreshRunningJournal();

    // False when another journal holds the mailslot: the program ends then.
    bool InstanceFlag() const { return m_instance; }

    // Window shown for the first time: finds the installation directory and requests the first load.
    void FormShow();
    void Reload();
    // The refresh request (what a second start and an "Actualize" notice cause).
    void PostRefresh();
    void Refresh();
    void BringToFront();

    void AlleGruppenClick();
    void NaechsteGruppeClick();
    void tvMSNGruppenClick();
    void EigenschaftenClick();
    void trackbarVolumeChange(int position);

    // The operations on the selected messages and on the selected group.
    void LoeschenClick();
    void MarkClick(bool neu);
    void MemoClick();
    void NamenZuweisenClick();
    // Deletes the selected group; GruppeLoeschen the group named, whatever the list shows.
    void GruppeLoeschenClick();
    void GruppeLoeschen(const QString& group);
    // Whether the first selected row's message has a number (the entry "Teilnehmer&namen zuweisen").
    bool CanAssignName() const;
    QList<int> SelectedRows() const;
    // The ".MSG" paths of the selected rows in list order: what an operation names its messages by.
    QStringList SelectedFiles() const;
    // Printing the rows listed, and writing them to a separated text file.
    void DruckenClick();
    void InDateiClick();
    // The import and export dialog in one of its modes; the journal reloads after it.
    void ImportExportClick(bool import);
    void SelectRows(const QList<int>& rows);

    QString InstallDir() const;
    QString StatusText() const;
    // The tree: the group nodes in order, the selected node's text (empty when none).
    QStringList GroupNodes() const;
    QString SelectedNodeText() const;
    bool RootSelected() const;
    void SelectNode(const QString& text); // as a click on the node does

    TTexte Texte;
    TOutfitSaver OutfitSaver;
    TJournalList list;
    TRufbuchExchange exchange;
    TfxCommRX windowRX; // the window's class and caption, found by a second start
    // Every "Actualize" notice of the operations goes out here (tests look at them on the way).
    std::function<void(const QString& group, const QStringList& targets)> SendActualize;
    // The print dialog (false when cancelled), and the save dialog of the text file with the index of
    // the file type chosen; tests answer them.
    std::function<bool(QPrinter& printer)> PrintDialog;
    std::function<std::optional<std::pair<QString, int>>()> ChooseTextFile;
    // Shows the prepared import and export dialog modally (tests fill and press it instead).
    std::function<void(TfrmImportExport& dialog)> ShowImportExport;

    QTreeWidget* tvMSNGruppen;
    TSortListView* lvJournal;
    TJournalModel* model;
    QLabel* statusPanel0;
    QLabel* statusPanel1;
    QSplitter* splitter;
    QToolBar* tbFunktionen;
    QToolBar* tbAnhoeren;
    QToolBar* tbPosition;
    QToolBar* tbLautstaerke;
    QAction* actAlleGruppen;
    QAction* actNaechsteGruppe;
    QAction* actAlleNachrichten;
    QAction* actNeueNachrichten;
    QAction* tbPlay;
    QAction* tbStop;
    QAction* tbNext;
    QAction* tbPrev;
    QAction* actAktualisieren;
    QSlider* trackbarVolume;
    QSlider* trackbarSoundPosition;
    TfrmJournalConfig* frmJournalConfig;
    TJournalPlayback* playback;
    TfrmMemo* frmMemo;
    TfrmImportExport* frmImportExport;
    QAction* actLoeschen;
    QAction* actNamenZuweisen;
    QAction* actGruppeLoeschen;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateMenus();
    void CreateToolbars();
    void CreateRecord();
    bool RebuildTree();
    void UpdateCounts();
    void ListPlayMarker(const QString& path, bool playing);
    void SaveLayout();
    void CreateOperations();
    // The per-message questions and the trash, for the messages given (in that order), each found
    // again in the store when its turn comes.
    void DeleteMessages(const QStringList& msgFiles, const QHash<QString, qint64>& callTimes = {});
    // Selects the rows of these ".MSG" files and makes the one of currentFile the current row.
    void SelectFiles(const QStringList& files, const QString& currentFile);

    Dialogs& m_dialogs;
    QString m_programPath;
    std::unique_ptr<TNachricht> m_record; // the working message record
    QTreeWidgetItem* m_root = nullptr;
    QString m_rememberedGroup;
    bool m_loading = false;
    int m_loads = 0; // reloads begun, so that a job that let events in knows the list changed
    bool m_instance = true;
    bool m_shown = false;
};
