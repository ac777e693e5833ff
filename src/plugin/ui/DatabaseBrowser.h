#pragma once

#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>
#include <Quarvex/HostShell/Controllers.h>

#include <memory>
#include <string>

class QCheckBox;
class QGroupBox;
class QListWidget;
class QMainWindow;
class QPushButton;

namespace Quarvex {

class DataDescriptor;
class DataSet;
class DatabaseView;
class ProjectSortFilter;
class SegmentProjectDataAlgorithm;
class SegmentationPanelController;
class ThumbnailLoader;

namespace Vindra {
class ProjectWrapper;
class SaveFailureBoxes;
}  // namespace Vindra

/// "Database Browser": the parameters of the project browser; its panel does the work.
class DatabaseBrowserAlgorithm final : public Algorithm
{
public:
    DatabaseBrowserAlgorithm();
    static bool createCompatible(const DataList &data, Algorithm **out);
    void compute() override {}

    Parameter<std::string> projectDirectory{"projectDirectory", "", this};
    Parameter<bool> segmentationMode{"segmentationMode", false, this};
    Parameter<std::string> dataName{"Name of data", "", this};
};

/// The project browser in the host: "Open" opens the project folder and shows its dataset
/// gallery (or loads the named dataset); an opened dataset becomes host data (import), or the
/// project's current dataset edited in the segmentation panel (segmentation mode), which
/// saves it back. When the host removes the dataset's image, the edits are saved first. Moving
/// an imported image that has related images offers "Update Related Data in Project", which
/// stores the new placements in the project.
class DatabaseBrowserController final : public DefaultAlgorithmController, public SignalReceiver
{
    Q_OBJECT

public:
    explicit DatabaseBrowserController(DatabaseBrowserAlgorithm *algorithm);
    ~DatabaseBrowserController() override;

    void init() override;
    void loadNewDataSet(DataDescriptor &descriptor);

    Vindra::ProjectWrapper *projectWrapper() const { return m_wrapper.get(); }
    SegmentationPanelController *segmentationPanel() const { return m_panel; }
    const DataList &loadedData() const { return m_loaded; }

protected:
    void onCompute() override;

private:
    void reset();
    /// An image of a loaded dataset or of its related data was moved in the host.
    void onMatrixChanged();
    /// Stores the host's current placements of the loaded related images in the project.
    void onUpdateRelated();
    void dataDeleting(Data *data);
    void dataUnloading(DataSet &dataSet);

    DatabaseBrowserAlgorithm *m_algorithm;
    std::unique_ptr<SegmentProjectDataAlgorithm> m_segment;
    SegmentationPanelController *m_panel = nullptr;
    std::unique_ptr<QMainWindow> m_window;
    QGroupBox *m_importOptions = nullptr;
    QCheckBox *m_imageOnly = nullptr;
    QCheckBox *m_replace = nullptr;
    QCheckBox *m_related = nullptr;
    QPushButton *m_updateRelated = nullptr;
    std::unique_ptr<Vindra::SaveFailureBoxes> m_failureBoxes;
    std::unique_ptr<Vindra::ProjectWrapper> m_wrapper;
    std::unique_ptr<ProjectSortFilter> m_sortFilter;
    std::unique_ptr<ThumbnailLoader> m_thumbnails;
    DatabaseView *m_view = nullptr;
    DataList m_loaded;
    /// The host is giving back the dataset's images.
    bool m_deleting = false;
};

}  // namespace Quarvex
