#pragma once

#include <Quarvex/Core/Signal.h>

#include <QListWidget>

#include <functional>

namespace Quarvex {

class DataDescriptor;
class ProjectSortFilter;

/// The one-row strip of the project's sorted and filtered datasets under the annotation views.
/// The loaded dataset's tile is selected (none when the filter hides it or nothing is loaded);
/// choosing another tile opens that dataset. GUI thread only.
class DatasetStrip : public QListWidget, public SignalReceiver
{
    Q_OBJECT
public:
    /// Opens a dataset the user chose.
    using Opener = std::function<void(DataDescriptor &)>;

    DatasetStrip(ProjectSortFilter &sortFilter, Opener opener, QWidget *parent = nullptr);
    ~DatasetStrip() override;

    /// Replaces how a chosen dataset is opened (the host application opens datasets its way).
    void setOpener(Opener opener) { m_opener = std::move(opener); }
    /// Rebuilds the tiles from the sort filter's list and selects the loaded dataset's tile.
    void refresh();
    /// Moves to the previous or next tile and opens its dataset; nothing at either end.
    void step(bool backwards);
    /// The dataset of the selected tile, or null.
    DataDescriptor *selectedDescriptor() const;

private:
    void selectCurrent();
    void selectionChangedByUser();

    ProjectSortFilter &m_sortFilter;
    Opener m_opener;
};

}  // namespace Quarvex
