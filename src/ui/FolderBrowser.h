#pragma once
// A folder chooser as a tree of folders: the path of the folder selected stands below the tree, and
// OK is offered only on folders the caller accepts (a directory that must hold a certain program).
#include <QDialog>
#include <functional>

class QFileSystemModel;
class QLabel;
class QPushButton;
class QTreeView;

class TFolderBrowser : public QDialog {
    Q_OBJECT
public:
    TFolderBrowser(const QString& caption, const QString& directory,
                   std::function<bool(const QString&)> acceptable, QWidget* parent = nullptr);

    QString SelectedFolder() const;
    // Selects a folder as a click on it does.
    void SelectFolder(const QString& path);

    QTreeView* tree;
    QLabel* status; // the selected folder's path
    QPushButton* btOk;
    QPushButton* btCancel;

private:
    void SelectionChanged();

    QFileSystemModel* m_model;
    std::function<bool(const QString&)> m_acceptable;
};
