#pragma once

#include "export/ProjectCopyFlow.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabBar;
class QToolButton;

namespace Quarvex {

class Project;
class ProjectSortFilter;

namespace Export {

/// The "Copy project" panel: copies the open project, whole or only the datasets selected in
/// the database view, into a local folder (optionally with its own copies of the images) or
/// into a project on a server. The copy runs on a worker behind a progress dialog. GUI thread.
class ProjectCopyPanel : public QWidget
{
    Q_OBJECT
public:
    /// The references outlive the panel.
    ProjectCopyPanel(const Project &project, const ProjectSortFilter &sortFilter,
                     QWidget *parent = nullptr);

    /// Replaces how a local copy writes its project file.
    void setProjectFileWriter(ProjectFileWriter writer) { m_writeProjectFile = std::move(writer); }
    bool isBusy() const { return m_busy; }

    /// The action of the "Copy" button.
    void copyProject();

Q_SIGNALS:
    void busyChanged(bool busy);

private:
    void setBusy(bool busy);
    void showRemoteResult(const Utils::Expected<QString, Error> &result);

    const Project &m_project;
    const ProjectSortFilter &m_sortFilter;
    ProjectFileWriter m_writeProjectFile = ProjectHelpers::writeProjectDB;
    bool m_busy = false;

    QTabBar *m_mode;
    QLabel *m_destinationLabel;
    QLineEdit *m_destination;
    QToolButton *m_browse;
    QCheckBox *m_selectedOnly;
    QCheckBox *m_ownData;
    QPushButton *m_copy;
};

}  // namespace Export
}  // namespace Quarvex
