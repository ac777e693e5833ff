#pragma once

#include <QString>
#include <QWidget>

#include <set>

class QFileSystemModel;
class QLabel;
class QTreeView;

namespace Quarvex {

/// Browses the file system and lets the user choose files and folders to import. Its child
/// "widget" holds a horizontal row with the selection count and the "Import" button; embedders
/// may add controls to that row. GUI thread only.
class ImportFilesWidget : public QWidget
{
    Q_OBJECT

public:
    /// `mode` 1 allows several files and folders to be chosen, 0 only one.
    explicit ImportFilesWidget(int mode, QWidget *parent = nullptr);
    ~ImportFilesWidget() override;

    void setCurrentDirectory(const QString &folder);
    QString currentDirectory() const;
    /// Files with one of these extensions (lower case, without the dot) are not offered.
    void setExtensionBlacklist(const std::set<QString> &extensions);
    /// The chosen files and folders, as absolute paths.
    std::set<QString> selectedEntries() const;
    /// Chooses the entry (used by keyboard users through the path field, and by tests).
    void selectEntry(const QString &path);
    /// The widget does its listing on the GUI thread; kept for embedders that stop it before
    /// closing.
    void stopBackgroundWork() {}

Q_SIGNALS:
    void importClicked();

private:
    void updateCount();

    QFileSystemModel *m_model;
    QTreeView *m_view;
    QLabel *m_count;
};

}  // namespace Quarvex
