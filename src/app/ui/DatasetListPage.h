#pragma once

#include <Quarvex/Core/Signal.h>

#include <QWidget>

class QListWidget;
class QLabel;

namespace Quarvex {

class DataDescriptor;
class Project;
class ProjectSortFilter;

/// The main window's dataset page while the gallery page is not part of the application: the
/// sorted, filtered datasets by name; a double click or Return opens one. GUI thread only.
class DatasetListPage final : public QWidget, public SignalReceiver
{
public:
    DatasetListPage(Project &project, ProjectSortFilter &sortFilter, QWidget *parent);

    /// The widget the floating add-data button sits on.
    QWidget *galleryWidget() const;
    QListWidget *list() const { return m_list; }
    /// Saves the loaded dataset and loads this one behind a progress dialog.
    void openDataSet(DataDescriptor &descriptor);

private:
    void refill();
    void selectCurrent();

    Project &m_project;
    ProjectSortFilter &m_sortFilter;
    QLabel *m_count = nullptr;
    QListWidget *m_list = nullptr;
};

}  // namespace Quarvex
