/*
 * Runs the journal's main window: a tree of message groups beside a list of their messages, with
 * toolbars and menus for playing, marking, deleting, memos, caller names, printing, export and
 * import. Reload is the single path that fills the screen. It rebuilds the tree from the record's
 * groups, lists the chosen group or all groups into list through the model, then restores the
 * sort, the selection and the scroll position. Actions take the message files of the selected
 * rows, act on them through the record and the operation, print and transfer helpers, and then
 * tell the server and other journals through SendActualize. The record is usable only after
 * FormShow, on the first show, has found the installation directory.
 */
#include "journal/jrnmain.h"

#include "audio/EnhWave.h"
#include "config/ABConsts.h"
#include "config/Tools.h"
#include "journal/jrnconfig.h"
#include "journal/jrnimport.h"
#include "journal/jrnmemo.h"
#include "journal/jrnops.h"
#include "journal/jrnprint.h"
#include "journal/jrnplay.h"
#include "journal/jrnview.h"
#include "platform/Autostart.h"
#include "platform/Dialogs.h"
#include "store/abNachricht.h"
#include "ui/SortListView.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCollator>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSet>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTextDocument>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>

namespace {
constexpr int StatusPanelWidth = 150;
constexpr int VolumeTick = 6553;
constexpr int PositionStepMs = 1000; // the arrow keys on the position bar
constexpr int PositionPageMs = 5000; // Page keys and a click into its groove
// The text a refresh request carries; only an exact match triggers a refresh on receipt.
const QString RefreshText = QStringLiteral("WM_JRN_REFRESH");
} // namespace

const QString TfrmJournal::WindowClass = QStringLiteral("Rufbuch");
const QString TfrmJournal::Caption = QStringLiteral("Brelo Rufbuch");

// Asks a journal window found by class name and caption to refresh; false when the connection does
// not become active, so nothing is sent.
bool TfrmJournal::RefreshRunningJournal()
{
    TfxCommTX tx;
    tx.SetRxClassName(WindowClass);
    tx.SetRxWindowName(Caption);
    tx.SetActive(true);
    if (!tx.Active()) return false;
    tx.Send(RefreshText);
    return true;
}

TfrmJournal::TfrmJournal(const QString& programPath, Dialogs& dialogs, QWidget* parent)
    : QMainWindow(parent),
      Texte({{"unbekannt", "<unbekannt>"},
             {"unlesbar", "<nicht lesbar>"},
             {"Aktualisierung", "Journal wird aktualisiert ..."},
             {"GroupLoadFailed", "Fehler beim Laden der MSN-Gruppen!"},
             {"NewCount", "%d von %d Nachrichten neu"},
             {"NoConfig", "Journal nicht konfiguriert. Bitte überprüfen."},
             {"MCIOpenError", "Die Nachricht kann nicht abgespielt werden (Fehler beim Öffnen von \"%s\")"},
             {"MailSlotFailed", "Keine automatische Aktualisierung möglich (Mailslot-Fehler)"}}),
      OutfitSaver(QStringLiteral("frmJournal")),
      windowRX(Caption, nullptr, WindowClass),
      m_dialogs(dialogs),
      m_programPath(programPath)
{
    setObjectName(QStringLiteral("frmJournal"));
    setWindowTitle(Caption);
    resize(760, 460);
    // The list keeps its own copies of these two texts, read once here.
    list.unknownText = Texte.Text(QStringLiteral("unbekannt"));
    list.unreadableText = Texte.Text(QStringLiteral("unlesbar"));
    // The operations' texts join the same table before any action can use them.
    JournalOps::AddTexte(Texte);
    // Actions reach the exchange and the print and file dialogs only through these function
    // members, so setting them again changes what every action does.
    SendActualize = [this](const QString& group, const QStringList& targets) {
        exchange.Notify(Exchange::Actualize, group, targets);
    };
    PrintDialog = [this](QPrinter& printer) { return QPrintDialog(&printer, this).exec() == QDialog::Accepted; };
    ChooseTextFile = [this]() -> std::optional<std::pair<QString, int>> {
        QFileDialog dialog(this, QStringLiteral("Journal in Datei exportieren"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("csv"));
        dialog.setNameFilters(JournalPrint::FileTypes.split(QStringLiteral(";;")));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        // The chosen file and the index of the chosen filter among the filters, which
        // SeparatorOfType turns into a separator; a cancel or no file gives nullopt.
        return std::pair{dialog.selectedFiles().first(), int(dialog.nameFilters().indexOf(dialog.selectedNameFilter()))};
    };

    tvMSNGruppen = new QTreeWidget;
    tvMSNGruppen->setHeaderHidden(true);
    tvMSNGruppen->setRootIsDecorated(false);
    tvMSNGruppen->setIndentation(14);
    // Sorted by text; the root is the only top-level item, so its children, the groups, appear in
    // that order.
    tvMSNGruppen->setSortingEnabled(true);
    tvMSNGruppen->sortByColumn(0, Qt::AscendingOrder);
    // m_root lives as long as the window: RebuildTree replaces only its children, and selecting
    // the root means all groups.
    m_root = new QTreeWidgetItem(tvMSNGruppen, {Exchange::RootNodeText});
    m_root->setIcon(0, RootGroupIcon());
    connect(tvMSNGruppen, &QTreeWidget::itemClicked, this, [this] { tvMSNGruppenClick(); });
    connect(tvMSNGruppen, &QTreeWidget::itemDoubleClicked, this, [this] { tvMSNGruppenClick(); });

    model = new TJournalModel(list, this);
    lvJournal = new TSortListView(OutfitSaver.FormKey() + QStringLiteral("\\Other"));
    lvJournal->setModel(model);
    for (int c = 0; c < ShownColumns; ++c)
        lvJournal->setColumnWidth(c, TJournalModel::ColumnWidth(c, lvJournal->fontMetrics()));
    lvJournal->setContextMenuPolicy(Qt::CustomContextMenu);

    splitter = new QSplitter;
    splitter->addWidget(tvMSNGruppen);
    splitter->addWidget(lvJournal);
    // Only the list grows with the window; the tree keeps its width.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({170, 590});
    setCentralWidget(splitter);

    statusPanel0 = new QLabel(QStringLiteral("0 neue Nachrichten"));
    statusPanel1 = new QLabel;
    statusPanel0->setMinimumWidth(StatusPanelWidth);
    statusPanel1->setMinimumWidth(StatusPanelWidth);
    statusBar()->addWidget(statusPanel0);
    // The second panel takes the remaining width.
    statusBar()->addWidget(statusPanel1, 1);

    // Window creation: the working record waits for the directory, the playback for its rows.
    m_record = std::make_unique<TNachricht>(QString());
    // The playback reaches the rows only through these callbacks; indexes out of range give an
    // empty path or false instead of reading past the list.
    TJournalRowAccess rows;
    rows.RowCount = [this] { return list.count(); };
    rows.RowPath = [this](int i) { return i >= 0 && i < list.count() ? list.row(i).msgFile() : QString(); };
    rows.RowSelected = [this](int i) { return lvJournal->selectionModel()->isRowSelected(i, {}); };
    rows.RowIsNew = [this](int i) { return i >= 0 && i < list.count() && IsNewImage(list.row(i).image); };
    rows.ScrollToRow = [this](int i) { lvJournal->scrollTo(model->index(i, 0)); };
    rows.MarkRow = [this](const QString& path, bool playing) { ListPlayMarker(path, playing); };
    // The playback holds the working record by reference; CreateRecord assigns into that same
    // object, so the reference stays valid.
    playback = new TJournalPlayback(*m_record, rows, this);
    playback->dialogs = &m_dialogs;
    playback->MCIOpenErrorText = Texte.Text(QStringLiteral("MCIOpenError"));
    // Hearing a message changes its flags, so the server and the journals are told to update that
    // group.
    playback->OnHeard = [this](const QString& group) {
        exchange.Notify(Exchange::Actualize, group, Exchange::ServerAndJournals);
    };

    // CreateMenus lists the toolbars' view actions, so the toolbars must exist first.
    CreateToolbars();
    CreateMenus();
    CreateOperations();
    connect(lvJournal, &QAbstractItemView::doubleClicked, this,
            [this] { playback->Post(TJournalPlayback::Selected); });

    // The exchange: notices about the group shown reload, a call for it brings the window forward.
    exchange.SetText(QStringLiteral("MailSlotFailed"), Texte.Text(QStringLiteral("MailSlotFailed")));
    // Gives the exchange the current node: whether there is one, its text, and whether it is the
    // root.
    exchange.Selection = [this] {
        const QTreeWidgetItem* item = tvMSNGruppen->currentItem();
        return TJournalSelection{item != nullptr, item ? item->text(0) : QString(), item == m_root};
    };
    exchange.OnRefresh = [this] { Refresh(); };
    exchange.OnForeground = [this] { BringToFront(); };
    // The refresh is queued and runs after the receive handler returns.
    windowRX.OnCommReceived = [this](QObject*, const QString& text) {
        if (text == RefreshText) PostRefresh();
    };
    // FormShow queues the first refresh only when this start result is set.
    m_instance = exchange.Start(m_dialogs);

    frmJournalConfig = new TfrmJournalConfig(JournalSettingsPath(m_programPath), m_dialogs, this);
    // The config dialog reads and enables the volume bar through these callbacks, so the bar must
    // outlive the dialog; the destructor deletes the dialog first.
    frmJournalConfig->VolumePosition = [this] { return trackbarVolume->value(); };
    frmJournalConfig->EnableVolume = [this](bool enabled) { trackbarVolume->setEnabled(enabled); };

    // The saved layout.
    OutfitSaver.Load(*this);
    // Without a saved width, the splitter's current first width is kept.
    const int treeWidth =
        OutfitSaver.ReadInteger(QStringLiteral("MSNGruppen.Width"), splitter->sizes().value(0));
    // The list gets the rest of the window width, at least 100 pixels.
    splitter->setSizes({treeWidth, std::max(width() - treeWidth, 100)});
    // The group to select after the first tree build; RebuildTree clears it once it has been used.
    m_rememberedGroup = OutfitSaver.ReadString(QStringLiteral("SelectedMSN"), QString());
    lvJournal->LoadSettings();
}

TfrmJournal::~TfrmJournal()
{
    // The settings are written as the dialog goes, while the volume bar still exists.
    delete frmJournalConfig;
    // Playback is stopped here as well as in closeEvent.
    playback->CloseWindow();
}

void TfrmJournal::CreateToolbars()
{
    tbFunktionen = addToolBar(QStringLiteral("Funktionen"));
    tbFunktionen->setObjectName(QStringLiteral("tbFunktionen"));
    tbFunktionen->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The two toggles exclude each other, so checking one unchecks the other.
    auto* groups = new QActionGroup(this);
    actAlleGruppen =
        tbFunktionen->addAction(QStringLiteral("&Alle Gruppen"), this, &TfrmJournal::AlleGruppenClick);
    actNaechsteGruppe =
        tbFunktionen->addAction(QStringLiteral("&Nächste Gruppe"), this, &TfrmJournal::NaechsteGruppeClick);
    for (QAction* action : {actAlleGruppen, actNaechsteGruppe}) {
        action->setCheckable(true);
        groups->addAction(action);
    }
    actAlleGruppen->setChecked(true);
    tbFunktionen->addSeparator();
    actAlleNachrichten = tbFunktionen->addAction(QStringLiteral("A&lle Nachrichten"), this,
                                                 [this] { playback->Post(TJournalPlayback::All); });
    actNeueNachrichten = tbFunktionen->addAction(QStringLiteral("&Neue Nachrichten"), this,
                                                 [this] { playback->Post(TJournalPlayback::New); });
    tbFunktionen->addSeparator();
    tbFunktionen->addAction(QStringLiteral("&Drucken"), this, &TfrmJournal::DruckenClick);

    tbAnhoeren = addToolBar(QStringLiteral("Anhören"));
    tbAnhoeren->setObjectName(QStringLiteral("tbAnhoeren"));
    tbAnhoeren->setIconSize(QSize(16, 16));
    // Each player button shows its hint both as its text and as its tooltip.
    auto addButton = [this](QStyle::StandardPixmap icon, const QString& hint, auto slot) {
        QAction* action = tbAnhoeren->addAction(style()->standardIcon(icon), hint, this, slot);
        action->setToolTip(hint);
        return action;
    };
    tbStop = addButton(QStyle::SP_MediaStop, QStringLiteral("Abspielen stoppen"),
                       [this] { playback->tbStopClick(); });
    tbPlay = addButton(QStyle::SP_MediaPlay, QStringLiteral("gewählte Nachricht abspielen"),
                       [this] { playback->tbPlayClick(lvJournal->selectionModel()->hasSelection()); });
    tbPrev = addButton(QStyle::SP_MediaSkipBackward, QStringLiteral("vorige Nachricht abspielen"),
                       [this] { playback->tbPrevClick(); });
    tbNext = addButton(QStyle::SP_MediaSkipForward, QStringLiteral("nächste Nachricht abspielen"),
                       [this] { playback->tbNextClick(); });

    tbPosition = addToolBar(QStringLiteral("Position"));
    tbPosition->setObjectName(QStringLiteral("tbPosition"));
    trackbarSoundPosition = new QSlider(Qt::Horizontal);
    trackbarSoundPosition->setToolTip(QStringLiteral("Position der Wiedergabe in der Nachricht"));
    trackbarSoundPosition->setFixedWidth(150);
    trackbarSoundPosition->setEnabled(false);
    tbPosition->addWidget(trackbarSoundPosition);
    trackbarSoundPosition->setSingleStep(PositionStepMs);
    trackbarSoundPosition->setPageStep(PositionPageMs);
    // Every move by hand seeks: a click into the groove and the keys at once, a drag where it ends.
    connect(trackbarSoundPosition, &QSlider::actionTriggered, this, [this](int action) {
        // SliderMove comes with each step of a drag and is left to sliderReleased, so a drag seeks
        // only once. actionTriggered comes before the value changes, so for clicks and keys
        // sliderPosition already holds the target.
        if (action != QAbstractSlider::SliderMove && action != QAbstractSlider::SliderNoAction)
            playback->PositionMoved(trackbarSoundPosition->sliderPosition());
    });
    connect(trackbarSoundPosition, &QSlider::sliderReleased, this,
            [this] { playback->PositionMoved(trackbarSoundPosition->value()); });
    connect(playback, &TJournalPlayback::positionChanged, this,
            [this](int position, int maximum, bool enabled) {
                trackbarSoundPosition->setEnabled(enabled);
                trackbarSoundPosition->setMaximum(maximum);
                // While the user holds the handle, playback updates leave its position alone.
                if (!trackbarSoundPosition->isSliderDown()) trackbarSoundPosition->setValue(position);
            });

    tbLautstaerke = addToolBar(QStringLiteral("Lautstärke"));
    tbLautstaerke->setObjectName(QStringLiteral("tbLautstaerke"));
    trackbarVolume = new QSlider(Qt::Horizontal);
    // One 16-bit value, which trackbarVolumeChange writes into both halves of the wave-out volume.
    trackbarVolume->setRange(0, 65535);
    trackbarVolume->setTickInterval(VolumeTick);
    trackbarVolume->setTickPosition(QSlider::TicksBelow);
    trackbarVolume->setToolTip(QStringLiteral("Lautstärke einstellen"));
    trackbarVolume->setFixedWidth(100);
    auto* speaker = new QLabel;
    speaker->setPixmap(style()->standardIcon(QStyle::SP_MediaVolume).pixmap(16, 16));
    speaker->setContentsMargins(4, 0, 4, 0);
    tbLautstaerke->addWidget(speaker);
    tbLautstaerke->addWidget(trackbarVolume);
    connect(trackbarVolume, &QSlider::valueChanged, this, &TfrmJournal::trackbarVolumeChange);
}

void TfrmJournal::CreateMenus()
{
    QMenu* datei = menuBar()->addMenu(QStringLiteral("&Datei"));
    datei->addAction(QStringLiteral("&Importieren"), this, [this] { ImportExportClick(true); });
    datei->addAction(QStringLiteral("&Exportieren"), this, [this] { ImportExportClick(false); });
    datei->addAction(QStringLiteral("&Drucken"), this, &TfrmJournal::DruckenClick);
    datei->addAction(QStringLiteral("in D&atei"), this, &TfrmJournal::InDateiClick);
    datei->addSeparator();
    // Closing runs closeEvent, which stops playback and saves the layout.
    datei->addAction(QStringLiteral("&Ende"), this, &QWidget::close);

    // Added to the window rather than to a menu, so Ctrl+A selects every row while the window is
    // active.
    QAction* selectAll = new QAction(QStringLiteral("alle Einträge markieren"), this);
    selectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    connect(selectAll, &QAction::triggered, lvJournal, &QAbstractItemView::selectAll);
    addAction(selectAll);

    QMenu* funktionen = menuBar()->addMenu(QStringLiteral("&Funktionen"));
    funktionen->addAction(QStringLiteral("alle abspielen"), QKeySequence(Qt::Key_F2), this,
                          [this] { playback->Post(TJournalPlayback::All); });
    funktionen->addAction(QStringLiteral("neue abspielen"), QKeySequence(Qt::Key_F3), this,
                          [this] { playback->Post(TJournalPlayback::New); });
    funktionen->addAction(QStringLiteral("alle Gruppen"), QKeySequence(Qt::CTRL | Qt::Key_G), this,
                          &TfrmJournal::AlleGruppenClick);
    funktionen->addAction(QStringLiteral("nächste Gruppe"), QKeySequence(Qt::CTRL | Qt::Key_N), this,
                          &TfrmJournal::NaechsteGruppeClick);

    QMenu* ansicht = menuBar()->addMenu(QStringLiteral("&Ansicht"));
    QMenu* leisten = ansicht->addMenu(QStringLiteral("&Symbolleisten"));
    const std::pair<const char*, QToolBar*> bars[] = {{"&Funktionen", tbFunktionen},
                                                      {"&Anhören", tbAnhoeren},
                                                      {"&Position", tbPosition},
                                                      {"&Lautstärke", tbLautstaerke}};
    for (const auto& [caption, bar] : bars) {
        // The check mark follows the bar, also when the bar is closed by its own button.
        QAction* toggle = bar->toggleViewAction();
        toggle->setText(QString::fromUtf8(caption));
        leisten->addAction(toggle);
    }
    // F5 reloads without bringing the window forward, unlike Refresh.
    actAktualisieren = ansicht->addAction(QStringLiteral("&Aktualisieren"), QKeySequence(Qt::Key_F5), this,
                                          &TfrmJournal::Reload);

    QMenu* optionen = menuBar()->addMenu(QStringLiteral("&Optionen"));
    optionen->addAction(QStringLiteral("&Eigenschaften"), this, &TfrmJournal::EigenschaftenClick);

    QMenu* hilfe = menuBar()->addMenu(QStringLiteral("&?"));
    // The help pages lie beside the programs.
    hilfe->addAction(QStringLiteral("&Inhalt"), this, [this] {
        QDesktopServices::openUrl(
            QUrl::fromLocalFile(AddBackslash(QFileInfo(m_programPath).absolutePath()) + ABConsts::HelpIndexFile));
    });
    hilfe->addAction(QStringLiteral("I&nfo"), this, [this] {
        QMessageBox::about(this, QStringLiteral("Info"),
                           QStringLiteral("<b>%1</b> %2").arg(Caption, QCoreApplication::applicationVersion()));
    });

    // Actions added to lvJournal make up its context menu in order; this one comes first because
    // CreateMenus runs before CreateOperations.
    QAction* abspielen = new QAction(QStringLiteral("&Abspielen"), lvJournal);
    connect(abspielen, &QAction::triggered, this,
            [this] { playback->tbPlayClick(lvJournal->selectionModel()->hasSelection()); });
    lvJournal->addAction(abspielen);
    // Enter has no text, so the context menu, which skips actions without text, leaves it out;
    // WidgetShortcut limits it to the list having focus.
    QAction* enter = new QAction(lvJournal);
    enter->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    enter->setShortcutContext(Qt::WidgetShortcut);
    connect(enter, &QAction::triggered, this, [this] { playback->Post(TJournalPlayback::Selected); });
    lvJournal->addAction(enter);
}

QString TfrmJournal::InstallDir() const
{
    // The settings name the server's directory; its data may lie elsewhere (a shared installation).
    const QString serverDir = frmJournalConfig->ABPath();
    // A blank server directory is returned as it is; callers treat blank as "not configured".
    return IsBlank(serverDir) ? serverDir : ABConsts::installDirOf(serverDir);
}

// Assigns into the existing record instead of making a new one, so the playback's reference stays
// valid.
void TfrmJournal::CreateRecord()
{
    *m_record = TNachricht(InstallDir());
}

void TfrmJournal::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Only the first show runs FormShow; later shows only pass the event on.
    if (m_shown) return;
    m_shown = true;
    FormShow();
}

void TfrmJournal::FormShow()
{
    // The installation directory: the settings, else the server's autostart entry, else our own
    // directory when the server lies there, else the user is asked.
    if (IsBlank(InstallDir())) {
        const QString server = Autostart::value();
        if (!IsBlank(server)) frmJournalConfig->SetABPath(AddBackslash(QFileInfo(server).absolutePath()));
    }
    if (IsBlank(InstallDir())) {
        const QString own = AddBackslash(QFileInfo(m_programPath).absolutePath());
        // Our own directory counts only when it holds the server program.
        if (ServerProgramIn(own)) frmJournalConfig->SetABPath(own);
    }
    if (IsBlank(InstallDir())) {
        // Still nothing: the user is told and shown the settings, and the start goes on even if
        // they stay blank.
        m_dialogs.info(Texte.Text(QStringLiteral("NoConfig")));
        frmJournalConfig->exec();
    }
    // Signals are blocked so that showing the current volume does not write it back through
    // trackbarVolumeChange.
    trackbarVolume->blockSignals(true);
    trackbarVolume->setValue(int(WaveOutVolume() & 0xFFFF));
    trackbarVolume->blockSignals(false);
    // The record is made only now, with the directory found above; list.clear drops any rows from
    // before.
    CreateRecord();
    list.clear();
    // Queued, so the first load runs after the show event has finished.
    if (m_instance) PostRefresh();
}

void TfrmJournal::PostRefresh()
{
    // The refresh runs from the event loop after the current handler returns, not inside it.
    QMetaObject::invokeMethod(this, &TfrmJournal::Refresh, Qt::QueuedConnection);
}

void TfrmJournal::Refresh()
{
    BringToFront();
    Reload();
}

void TfrmJournal::BringToFront()
{
    // A minimised window is restored and made active, and any other window is only raised; both
    // then ask for focus.
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    else
        raise();
    activateWindow();
}

bool TfrmJournal::RebuildTree()
{
    // With no group remembered, the node current now is kept so that the rebuild can select it
    // again; the root stays current when no group has that text.
    if (m_rememberedGroup.isEmpty() && tvMSNGruppen->currentItem())
        m_rememberedGroup = tvMSNGruppen->currentItem()->text(0);
    // Every group item is freed and rebuilt from the record's groups.
    qDeleteAll(m_root->takeChildren());
    tvMSNGruppen->setCurrentItem(m_root);
    QTreeWidgetItem* remembered = nullptr;
    for (const QString& group : m_record->ListGroups()) {
        auto* item = new QTreeWidgetItem(m_root, {group});
        item->setIcon(0, JournalIcon(JournalImage::Memo));
        if (group == m_rememberedGroup) remembered = item;
    }
    if (remembered) tvMSNGruppen->setCurrentItem(remembered);
    tvMSNGruppen->expandAll();
    // The remembered name is used once; later rebuilds take whichever node is current then.
    m_rememberedGroup.clear();
    return true;
}

void TfrmJournal::Reload()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Lets the wait cursor appear before the load; queued events, notices among them, can also run
    // here.
    QCoreApplication::processEvents();
    // A load still running (from the event processing above) stops adding rows.
    m_loading = false;
    m_loading = true;
    // Counts every reload; DruckenClick compares it to see whether a reload ran during printing.
    ++m_loads;
    // The first visible row, used to scroll back near it afterwards; a negative value becomes 0.
    const int top = std::max(lvJournal->TopRow(), 0);
    // The selection stays with its messages: a play sequence of the selected rows goes on after
    // the reload that playing a new one causes.
    QStringList selected;
    for (const QModelIndex& index : lvJournal->selectionModel()->selectedRows())
        selected << list.row(index.row()).msgFile();
    const QModelIndex current = lvJournal->currentIndex();
    // The current row is also kept by its file, because its index changes with the new rows.
    const QString currentFile = current.isValid() ? list.row(current.row()).msgFile() : QString();

    // Updates stay off and the model reset spans the whole rebuild, so the view never paints a
    // half-filled list.
    setUpdatesEnabled(false);
    model->BeginReset();
    list.clear();
    statusPanel0->setText(Texte.Text(QStringLiteral("Aktualisierung")));
    // Painted at once, because the load that follows keeps the event loop busy.
    statusBar()->repaint();
    if (!RebuildTree()) {
        m_dialogs.error(Texte.Text(QStringLiteral("GroupLoadFailed")), {Dialogs::Button::Cancel});
    } else {
        const auto stillLoading = [this] { return m_loading; };
        // The root lists every group in tree order; a group node lists only itself.
        if (tvMSNGruppen->currentItem() == m_root) {
            for (int i = 0; i < m_root->childCount(); ++i)
                list.ListGroup(*m_record, m_root->child(i)->text(0), stillLoading);
        } else {
            list.ListGroup(*m_record, tvMSNGruppen->currentItem()->text(0), stillLoading);
        }
        // The row whose recording is still playing gets its playing mark back, since every row was
        // rebuilt without one.
        list.SetPlaying(playback->PlayingFile(), true);
        UpdateCounts();
    }
    model->EndReset();
    setUpdatesEnabled(true);
    // Rows arrive in listing order; Resort restores the view's chosen order before the selection
    // is restored by file.
    lvJournal->Resort();
    SelectFiles(selected, currentFile);
    playback->RowsReloaded();
    // Scrolls back to the old top row, or to the last row if the list got shorter: top 40 with 25
    // rows gives 24, and an empty list scrolls nowhere.
    const int k = std::min(list.count() - 1, top);
    if (k >= 0) lvJournal->ScrollToTop(k);
    m_loading = false;
    QApplication::restoreOverrideCursor();
}

void TfrmJournal::UpdateCounts()
{
    QString text = Texte.Text(QStringLiteral("NewCount"));
    // Each replace takes the first "%d" still left, so the new count fills the first and the total
    // the second: 3 new of 20 give "3 von 20".
    text.replace(text.indexOf(QLatin1String("%d")), 2, QString::number(list.CountNew()));
    text.replace(text.indexOf(QLatin1String("%d")), 2, QString::number(list.count()));
    statusPanel0->setText(text);
}

void TfrmJournal::ListPlayMarker(const QString& path, bool playing)
{
    const int index = list.IndexOf(path);
    // A file that is not listed changes nothing and repaints nothing.
    if (index < 0) return;
    list.SetPlaying(path, playing);
    // Only that row is repainted, not the whole model.
    model->RowChanged(index);
}

QString TfrmJournal::StatusText() const
{
    return statusPanel0->text();
}

QStringList TfrmJournal::GroupNodes() const
{
    QStringList names;
    for (int i = 0; i < m_root->childCount(); ++i) names << m_root->child(i)->text(0);
    return names;
}

QString TfrmJournal::SelectedNodeText() const
{
    const QTreeWidgetItem* item = tvMSNGruppen->currentItem();
    return item ? item->text(0) : QString();
}

bool TfrmJournal::RootSelected() const
{
    return tvMSNGruppen->currentItem() == m_root;
}

void TfrmJournal::SelectNode(const QString& text)
{
    // Exact, recursive match on the node text; the first item found is taken, and selecting it
    // runs the same reload as a click.
    const auto found = tvMSNGruppen->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    if (found.isEmpty()) return;
    tvMSNGruppen->setCurrentItem(found.first());
    tvMSNGruppenClick();
}

void TfrmJournal::tvMSNGruppenClick()
{
    (RootSelected() ? actAlleGruppen : actNaechsteGruppe)->setChecked(true);
    Reload();
}

void TfrmJournal::AlleGruppenClick()
{
    actAlleGruppen->setChecked(true);
    tvMSNGruppen->setCurrentItem(m_root);
    Reload();
}

void TfrmJournal::NaechsteGruppeClick()
{
    actNaechsteGruppe->setChecked(true);
    QTreeWidgetItem* current = tvMSNGruppen->currentItem();
    // With no groups, no node is moved, but the reload still runs.
    if (m_root->childCount() > 0) {
        if (!current || current == m_root) {
            tvMSNGruppen->setCurrentItem(m_root->child(0));
        } else {
            // The walk wraps to the first group, not to the root.
            const int next = m_root->indexOfChild(current) + 1;
            // With groups A, B and C and C current, next is 3, which wraps round to A.
            tvMSNGruppen->setCurrentItem(m_root->child(next < m_root->childCount() ? next : 0));
        }
    }
    Reload();
}

void TfrmJournal::EigenschaftenClick()
{
    frmJournalConfig->exec();
    // The directory may have changed in the settings, so the record is made again before the
    // reload.
    CreateRecord();
    Reload();
}

void TfrmJournal::trackbarVolumeChange(int position)
{
    // position times 65537 puts the same 16-bit value into both halves of the 32-bit volume, so
    // 100 becomes 0x00640064. The bar is then set to the low half read back, with signals blocked
    // so that this does not call itself again.
    SetWaveOutVolume(quint32(position) * 65537u);
    trackbarVolume->blockSignals(true);
    trackbarVolume->setValue(int(WaveOutVolume() & 0xFFFF));
    trackbarVolume->blockSignals(false);
}

void TfrmJournal::SaveLayout()
{
    OutfitSaver.Save(*this);
    OutfitSaver.WriteInteger(QStringLiteral("MSNGruppen.Width"), splitter->sizes().value(0));
    if (tvMSNGruppen->currentItem())
        OutfitSaver.WriteString(QStringLiteral("SelectedMSN"), SelectedNodeText());
    lvJournal->SaveSettings();
}

void TfrmJournal::closeEvent(QCloseEvent* event)
{
    // Playback stops before the layout is saved and the window closes.
    playback->CloseWindow();
    SaveLayout();
    QMainWindow::closeEvent(event);
}

void TfrmJournal::CreateOperations()
{
    // The installation directory is not known yet: the memo takes its record when it opens.
    frmMemo = new TfrmMemo(QString(), Texte, this);
    frmMemo->dialogs = &m_dialogs;
    // A memo change is sent to the journals only, not to the server.
    frmMemo->MemoChanged = [this](const QString& group) { SendActualize(group, Exchange::JournalsOnly); };

    actLoeschen = new QAction(QStringLiteral("&Löschen"), lvJournal);
    actLoeschen->setShortcut(QKeySequence(Qt::Key_Delete));
    // WidgetShortcut: Delete acts only while the list has focus.
    actLoeschen->setShortcutContext(Qt::WidgetShortcut);
    connect(actLoeschen, &QAction::triggered, this, &TfrmJournal::LoeschenClick);
    QAction* neu = new QAction(QStringLiteral("als neu markieren"), lvJournal);
    connect(neu, &QAction::triggered, this, [this] { MarkClick(true); });
    QAction* heard = new QAction(QStringLiteral("als abgehört markieren"), lvJournal);
    connect(heard, &QAction::triggered, this, [this] { MarkClick(false); });
    QAction* memo = new QAction(QStringLiteral("&Memo anzeigen"), lvJournal);
    memo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    memo->setShortcutContext(Qt::WidgetShortcut);
    connect(memo, &QAction::triggered, this, &TfrmJournal::MemoClick);
    actNamenZuweisen = new QAction(QStringLiteral("Teilnehmer&namen zuweisen"), lvJournal);
    // Stays disabled until the context menu finds that the first selected message has a number.
    actNamenZuweisen->setEnabled(false);
    connect(actNamenZuweisen, &QAction::triggered, this, &TfrmJournal::NamenZuweisenClick);
    QAction* exportieren = new QAction(QStringLiteral("&Exportieren"), lvJournal);
    connect(exportieren, &QAction::triggered, this, [this] { ImportExportClick(false); });
    // The context menu lists these in this order, after "&Abspielen" (added with the menus).
    lvJournal->addActions({memo, neu, heard, actLoeschen, exportieren, actNamenZuweisen});

    frmImportExport = new TfrmImportExport(Texte, m_dialogs, this);
    // The dialog holds Texte by reference, so texts added after it was built still reach it.
    JournalTransfer::AddTexte(Texte);
    // A row whose message the dialog removed leaves the list at once, inside a model reset; a path
    // that is not listed is ignored.
    frmImportExport->RowRemoved = [this](const QString& msgFile) {
        const int index = list.IndexOf(msgFile);
        if (index < 0) return;
        model->BeginReset();
        list.RemoveRow(index);
        model->EndReset();
    };
    // Events run between messages, so the window repaints and notices can reload the list during a
    // run.
    frmImportExport->KeepAlive = [] { QCoreApplication::processEvents(); };
    ShowImportExport = [](TfrmImportExport& dialog) { dialog.exec(); };
    connect(lvJournal, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Checked only when the menu opens and only with a selection; with none, the action keeps
        // its previous state.
        if (lvJournal->selectionModel()->hasSelection()) actNamenZuweisen->setEnabled(CanAssignName());
        QMenu menu;
        // Actions without text, such as Enter, act only as shortcuts and stay out of the menu.
        for (QAction* action : lvJournal->actions())
            if (!action->text().isEmpty()) menu.addAction(action);
        menu.exec(lvJournal->viewport()->mapToGlobal(at));
    });

    // The menu's entry deletes the group it was opened on, which the list need not show.
    actGruppeLoeschen = new QAction(QStringLiteral("&Löschen"), tvMSNGruppen);
    connect(actGruppeLoeschen, &QAction::triggered, this,
            [this] { GruppeLoeschen(actGruppeLoeschen->data().toString()); });
    tvMSNGruppen->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tvMSNGruppen, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QTreeWidgetItem* item = tvMSNGruppen->itemAt(at);
        // A click beside any item uses the current node; the root or no node leaves Löschen
        // disabled with empty data.
        if (!item) item = tvMSNGruppen->currentItem();
        const bool group = item && item != m_root;
        actGruppeLoeschen->setEnabled(group);
        // The group's name travels with the action, so that group is deleted even if the current
        // node changes before the entry is chosen.
        actGruppeLoeschen->setData(group ? item->text(0) : QString());
        QMenu menu;
        menu.addAction(actGruppeLoeschen);
        menu.exec(tvMSNGruppen->viewport()->mapToGlobal(at));
    });
}

QList<int> TfrmJournal::SelectedRows() const
{
    QList<int> rows;
    // Row numbers in ascending order, whatever order they were selected in.
    for (int i = 0; i < list.count(); ++i)
        if (lvJournal->selectionModel()->isRowSelected(i, {})) rows << i;
    return rows;
}

void TfrmJournal::SelectRows(const QList<int>& rows)
{
    QItemSelectionModel* selection = lvJournal->selectionModel();
    selection->clearSelection();
    for (int row : rows)
        selection->select(model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void TfrmJournal::SelectFiles(const QStringList& files, const QString& currentFile)
{
    const QSet<QString> wanted(files.begin(), files.end());
    QItemSelection selection;
    // The set lookup keeps this linear in the rows; files no longer listed are dropped. Wanted
    // rows 3, 4 and 5 give one range from 3 to 5, and row 7 starts another.
    for (int i = 0; i < list.count(); ++i) {
        if (!wanted.contains(list.row(i).msgFile())) continue;
        // Neighbouring rows join one range, so that a whole list selected comes back at once.
        if (!selection.isEmpty() && selection.last().bottom() == i - 1)
            selection.last() = QItemSelectionRange(selection.last().topLeft(), model->index(i, ShownColumns - 1));
        else
            selection.select(model->index(i, 0), model->index(i, ShownColumns - 1));
    }
    QItemSelectionModel* selectionModel = lvJournal->selectionModel();
    const int currentRow = list.IndexOf(currentFile);
    // NoUpdate moves the current row without touching the selection, which ClearAndSelect then
    // sets in one step.
    if (currentRow >= 0) selectionModel->setCurrentIndex(model->index(currentRow, 0), QItemSelectionModel::NoUpdate);
    selectionModel->select(selection, QItemSelectionModel::ClearAndSelect);
}

QStringList TfrmJournal::SelectedFiles() const
{
    QStringList files;
    for (int row : SelectedRows()) files << list.row(row).msgFile();
    return files;
}

void TfrmJournal::DeleteMessages(const QStringList& msgFiles, const QHash<QString, qint64>& callTimes)
{
    const QStringList chosen = JournalOps::ChooseForDeletion(
        msgFiles, JournalOps::ResolveFromStore(list, *m_record, callTimes), m_dialogs, Texte);
    // Stopped first, or the playing recording could not go.
    if (chosen.contains(playback->PlayingFile())) playback->tbStopClick();
    JournalOps::TRecycler recycler(m_dialogs, Texte);
    // Each request from DeletionRequests is recycled in turn, and Finish is called once after all
    // of them.
    for (const QStringList& request : JournalOps::DeletionRequests(chosen)) recycler.Recycle(request);
    recycler.Finish();
}

void TfrmJournal::LoeschenClick()
{
    // Named before the question: a reload while it is open changes the rows, not the messages.
    QStringList files;
    QHash<QString, qint64> callTimes;
    for (int row : SelectedRows()) {
        files << list.row(row).msgFile();
        // Each file is stored with its row's date key as its call time.
        callTimes.insert(files.last(), list.row(row).datumKey);
    }
    // With no selection there is no question and nothing is sent.
    if (files.isEmpty()) return;
    if (m_dialogs.ask(QString(), Texte.Text(QStringLiteral("DelMessages")), {Dialogs::Button::Yes, Dialogs::Button::No},
                      Dialogs::Icon::Question) == Dialogs::Button::No)
        return;
    DeleteMessages(files, callTimes);
    // The server and the journals are told after the deletion, about the node shown.
    SendActualize(SelectedNodeText(), Exchange::ServerAndJournals);
}

void TfrmJournal::MarkClick(bool neu)
{
    int owned = 0;
    // Others are told only when at least one message changed; owned, filled in by MarkMessages, is
    // reported with the MarkInUse text when it is above 0.
    if (JournalOps::MarkMessages(SelectedFiles(), neu, *m_record, &owned) > 0)
        SendActualize(SelectedNodeText(), Exchange::ServerAndJournals);
    if (owned > 0)
        m_dialogs.info(JournalOps::Fill(Texte.Text(QStringLiteral("MarkInUse")), {QString::number(owned)}));
}

void TfrmJournal::MemoClick()
{
    const QStringList files = SelectedFiles();
    if (files.isEmpty()) return;
    // The dialog stays open beside the list: what is typed into it is not replaced unasked.
    if (frmMemo->isVisible() && frmMemo->memo->document()->isModified()) {
        // The same message keeps its unsaved text without a question; another message replaces it
        // only on Yes, and otherwise the open memo is brought forward.
        const bool same = frmMemo->MsgFile() == files.first();
        if (same || m_dialogs.ask(QString(),
                                  JournalOps::Fill(Texte.Text(QStringLiteral("MemoDiscard")),
                                                   {frmMemo->edAnrufer->text()}),
                                  {Dialogs::Button::Yes, Dialogs::Button::No},
                                  Dialogs::Icon::Question) != Dialogs::Button::Yes) {
            frmMemo->raise();
            frmMemo->activateWindow();
            return;
        }
    }
    // A fresh record with the current installation directory for each opening.
    frmMemo->Nachricht = TNachricht(InstallDir());
    // Only the first selected message opens; if Open fails, the dialog is not shown.
    if (!frmMemo->Open(files.first())) return;
    frmMemo->show();
    frmMemo->memo->setFocus();
}

bool TfrmJournal::CanAssignName() const
{
    const QStringList files = SelectedFiles();
    if (files.isEmpty()) return false;
    TNachricht probe(InstallDir());
    // A name can be assigned only to a message that loads and has a number; with several selected,
    // only the first decides.
    return probe.Load(files.first()) && !IsBlank(probe.Nummer);
}

void TfrmJournal::NamenZuweisenClick()
{
    const QStringList files = SelectedFiles();
    if (files.isEmpty()) return;
    TNachricht probe(InstallDir());
    if (!probe.Load(files.first())) return;
    const QString number = probe.Nummer;
    // A cancelled input box cancels: nothing is written, nobody is told.
    const std::optional<QString> answer =
        m_dialogs.input(JournalOps::Fill(Texte.Text(QStringLiteral("Name>Nummer")), {number}),
                        Texte.Text(QStringLiteral("GetName")), probe.Anrufer);
    // Cancel or a blank name stops here, before anything is written.
    if (!answer || IsBlank(*answer)) return;
    const QString name = *answer;
    statusPanel1->setText(Texte.Text(QStringLiteral("RefreshAnrufer")));
    statusBar()->repaint();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The listed messages are rewritten only when AssignCallerName returns true.
    if (JournalOps::AssignCallerName(InstallDir(), name, number, m_dialogs, Texte)) {
        // The rows listed now: a reload during the questions changed them, not the messages named.
        QStringList listed;
        for (const TJournalRow& row : list.rows()) listed << row.msgFile();
        // Rewrites the listed messages with this number; the callback shows the changed and walked
        // counts as it goes.
        JournalOps::WriteCallerName(listed, number, name, probe, [this](int changed, int walked) {
            statusPanel1->setText(JournalOps::Fill(Texte.Text(QStringLiteral("RefreshMsgs")),
                                                   {QString::number(changed), QString::number(walked)}));
            statusBar()->repaint();
        });
    }
    QApplication::restoreOverrideCursor();
    // The rows shown changed, whichever group they are in: the journals reload as for the node shown.
    SendActualize(SelectedNodeText(), Exchange::JournalsOnly);
    statusPanel1->clear();
}

void TfrmJournal::GruppeLoeschenClick()
{
    const QTreeWidgetItem* item = tvMSNGruppen->currentItem();
    // The root means all groups and is never deleted.
    if (!item || item == m_root) return;
    GruppeLoeschen(item->text(0));
}

void TfrmJournal::GruppeLoeschen(const QString& group)
{
    // A blank name, as the menu gives for the root, is ignored before any question.
    if (IsBlank(group)) return;
    if (m_dialogs.ask(QString(), JournalOps::Fill(Texte.Text(QStringLiteral("GruppeDelete")), {group}),
                      {Dialogs::Button::Yes, Dialogs::Button::No}, Dialogs::Icon::Question) != Dialogs::Button::Yes)
        return;
    // The group's messages as stored now, not the rows the list happens to show.
    QStringList names = m_record->ListMessageFiles(group);
    QCollator numeric;
    numeric.setNumericMode(true);
    // Numeric mode orders names by the value of their digits, so "9.MSG" comes before "10.MSG".
    std::sort(names.begin(), names.end(), numeric);
    QStringList files;
    for (const QString& name : names) files << m_record->MessageDir + group + QLatin1Char('/') + name;
    DeleteMessages(files);
    // Only an empty directory goes: a message kept, or written meanwhile, keeps its group.
    if (!QDir(m_record->MessageDir).rmdir(group))
        m_dialogs.error(JournalOps::Fill(Texte.Text(QStringLiteral("GruppeDeleteFailed")), {group}),
                        {Dialogs::Button::Cancel});
    // Sent even when the directory stayed, because messages may still have gone.
    SendActualize(group, Exchange::ServerAndJournals);
}

void TfrmJournal::DruckenClick()
{
    QPrinter printer(QPrinter::HighResolution);
    if (!PrintDialog(printer)) return;
    const QString remembered = statusPanel0->text();
    // The reload count at the start; if it differs at the end, a reload ran during printing and
    // the saved status text is out of date.
    const int loads = m_loads;
    // The rows as they are now: the progress lets notices in, and a reload they cause changes the
    // list on the screen, not the job.
    const TJournalList rows = list;
    QProgressDialog progress(Texte.Text(QStringLiteral("Printing")), QStringLiteral("Abbrechen"), 0, 1, this);
    progress.setWindowTitle(JournalPrint::ProgressMessage);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.show(); // from the first page on, however quick the job
    // Called once per page: page 3 of 7 sets the maximum to 7 and the value to 2, and returning
    // false after cancel stops the job.
    JournalPrint::Print(printer, rows, Texte.Text(QStringLiteral("PrintHeader")), [&](int page, int pages) {
        statusPanel0->setText(JournalOps::Fill(Texte.Text(QStringLiteral("PrintingPage")), {QString::number(page)}));
        statusBar()->repaint();
        progress.setMaximum(pages);
        progress.setValue(page - 1);
        QCoreApplication::processEvents(); // the cancel button, and the window stays painted
        return !progress.wasCanceled();
    });
    progress.close();
    // The counts as they stand, should a reload have run meanwhile.
    if (loads == m_loads)
        statusPanel0->setText(remembered);
    else
        UpdateCounts();
}

void TfrmJournal::InDateiClick()
{
    const auto chosen = ChooseTextFile();
    if (!chosen) return;
    // Writes the rows listed now, in the list's order, with the separator of the chosen filter; a
    // failure gives one error box.
    if (!JournalPrint::WriteSeparatedFile(chosen->first, list, JournalPrint::SeparatorOfType(chosen->second)))
        m_dialogs.error(QStringLiteral("Die Datei \"%1\" kann nicht geschrieben werden.").arg(chosen->first),
                        {Dialogs::Button::OK});
}

void TfrmJournal::ImportExportClick(bool import)
{
    frmImportExport->installDir = InstallDir();
    // The caller base comes from this program's own directory, not from the server directory in
    // the settings.
    frmImportExport->callerBase = ABConsts::installDirOf(QFileInfo(m_programPath).absolutePath());
    // The rows and the selection as the dialog opens: a reload while it is open (a notice) changes
    // the list and clears the selection, not what the user chose to export.
    QList<JournalTransfer::TExportRow> rows;
    for (int i = 0; i < list.count(); ++i)
        rows.append({list.row(i).msgFile(), lvJournal->selectionModel()->isRowSelected(i, {})});
    // The lambda holds its own copy of rows, so what the dialog exports is fixed when it opens.
    frmImportExport->ExportRows = [rows] { return rows; };
    // An empty group stands for the root selection.
    frmImportExport->Prepare(import ? TfrmImportExport::Import : TfrmImportExport::Export, m_record->ListGroups(),
                             RootSelected() ? QString() : SelectedNodeText());
    ShowImportExport(*frmImportExport);
    // Reloaded after every import or export, since either may have added or removed messages.
    Reload();
}
