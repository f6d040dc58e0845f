/*
 * Builds a folder chooser dialog. A file-system model limited to directories and drives feeds a
 * tree that shows only the name column. A label below the tree shows the current folder's path
 * with native separators, and OK is enabled only when the caller's test accepts that folder. The
 * constructor connects the tree's current-item signal to SelectionChanged before it selects the
 * start folder, then calls SelectionChanged once itself, so the label and OK are set even when no
 * selection happens.
 */
#include "ui/FolderBrowser.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

TFolderBrowser::TFolderBrowser(const QString& caption, const QString& directory,
                               std::function<bool(const QString&)> acceptable, QWidget* parent)
    : QDialog(parent), m_acceptable(std::move(acceptable))
{
    setObjectName(QStringLiteral("FolderBrowser"));
    setWindowTitle(caption);
    m_model = new QFileSystemModel(this);
    // Only folders and drives are listed, never files; "." and ".." are left out.
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_model->setRootPath(QDir::rootPath());

    tree = new QTreeView(this);
    tree->setModel(m_model);
    tree->setHeaderHidden(true);
    // Column 0 is the name, and every later column of the model is hidden.
    for (int column = 1; column < m_model->columnCount(); ++column) tree->hideColumn(column);
    tree->setMinimumSize(360, 300);

    status = new QLabel(this);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status->setWordWrap(true);
    // Long paths wrap instead of widening the dialog; two lines keep the layout steady.
    status->setMinimumHeight(2 * status->fontMetrics().lineSpacing());
    status->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* buttons = new QDialogButtonBox(this);
    btOk = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    btCancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tree, 1);
    layout->addWidget(status);
    layout->addWidget(buttons);

    connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this, &TFolderBrowser::SelectionChanged);
    // Starts at the given directory when it exists, otherwise at the home directory.
    const QString start = QFileInfo(directory).isDir() ? QFileInfo(directory).absoluteFilePath() : QDir::homePath();
    SelectFolder(start);
    SelectionChanged();
}

QString TFolderBrowser::SelectedFolder() const
{
    const QModelIndex index = tree->currentIndex();
    // With no current item this gives an empty path, which SelectionChanged treats as not
    // acceptable.
    return index.isValid() ? m_model->filePath(index) : QString();
}

void TFolderBrowser::SelectFolder(const QString& path)
{
    const QModelIndex index = m_model->index(path);
    // A path the model cannot index leaves the current selection as it was.
    if (!index.isValid()) return;
    tree->setCurrentIndex(index);
    tree->scrollTo(index);
}

void TFolderBrowser::SelectionChanged()
{
    const QString folder = SelectedFolder();
    status->setText(QDir::toNativeSeparators(folder));
    // Without a test, every non-empty folder is accepted.
    btOk->setEnabled(!folder.isEmpty() && (!m_acceptable || m_acceptable(folder)));
}
