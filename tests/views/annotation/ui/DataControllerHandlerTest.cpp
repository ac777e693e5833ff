#include "views/annotation/ui/DataControllerHandler.h"

#include "PageFixture.h"
#include "dataset/DataSetGeometricAnnotationData.h"
#include "support/Controls.h"
#include "views/annotation/ui/AnnotationView.h"

#include <Quarvex/Algorithm/Controller.h>
#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Data/PointsStorageComponent.h>
#include <Quarvex/Views/Display.h>

#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

struct ControllerLog
{
    int created = 0;
    int destroyed = 0;
    std::vector<int> selectionSizes;
    GUI::Display *display = nullptr;
};

/// A controller panel that suits any image and records what it is told.
class FakePanelController : public QWidget, public DataController, public LightweightController
{
public:
    explicit FakePanelController(ControllerLog &log)
        : m_log(log)
    {
        setObjectName("FakePanelController");
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(9, 9, 9, 9);
        setEnabled(false);
        ++m_log.created;
    }
    ~FakePanelController() override { ++m_log.destroyed; }
    void onSelectedDataChanged(const DataList &data) override
    {
        m_log.selectionSizes.push_back(data.size());
    }
    void setDisplay(GUI::Display *display) override { m_log.display = display; }

private:
    ControllerLog &m_log;
};

/// A controller that needs a host application: never kept by the page.
class HostOnlyController : public DataController
{
public:
    explicit HostOnlyController(ControllerLog &log)
        : m_log(log)
    {
        ++m_log.created;
    }
    ~HostOnlyController() override { ++m_log.destroyed; }
    void onSelectedDataChanged(const DataList &) override {}

private:
    ControllerLog &m_log;
};

/// Registers the fakes for one test and removes them again.
struct Registered
{
    ControllerLog panel, hostOnly, excluded;
    Registered()
    {
        auto &r = FactoryRegistry::get();
        r.registerDataController("Test;Panel", {}, [this](const DataList &) {
            return std::make_unique<FakePanelController>(panel);
        });
        r.registerDataController("Test;Host Only", {}, [this](const DataList &) {
            return std::make_unique<HostOnlyController>(hostOnly);
        });
        r.registerDataController("Ultrasound;Ultrasound Raw Data", {}, [this](const DataList &) {
            return std::make_unique<FakePanelController>(excluded);
        });
        r.registerDataController(
            "Test;Never", [](const DataList &) { return false; },
            [this](const DataList &) { return std::make_unique<FakePanelController>(excluded); });
    }
    ~Registered()
    {
        for (const char *n :
             {"Test;Panel", "Test;Host Only", "Ultrasound;Ultrasound Raw Data", "Test;Never"})
            FactoryRegistry::get().unregisterDataController(n);
    }
};

}  // namespace

TEST(DataControllerHandler, PageKeepsOneControllerPerKindAcrossDatasets)
{
    Registered fakes;
    auto project = pageProject(8, 1);
    addPageDescriptors(*project, 1);
    auto page = recordingPage(*project);
    QWidget *placeholder = control<QWidget>(*page, "DataControllerPlaceholder");

    loadPageDataSet(*project, 8, 1);
    // One controller, shown in the placeholder.
    ASSERT_EQ(placeholder->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size(),
              1);
    // The image and its label map are the selection; the controller sits in the placeholder,
    // enabled, its own margins removed, and works on the page's display.
    EXPECT_EQ(fakes.panel.selectionSizes, std::vector<int>{2});
    EXPECT_EQ(fakes.panel.display, &page->display());
    auto *widget = placeholder->findChild<QWidget *>("FakePanelController");
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(placeholder->isEnabled());
    EXPECT_TRUE(widget->isEnabled());
    EXPECT_EQ(widget->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    // Host-only controllers are made and dropped at once; excluded and unsuitable ones never.
    EXPECT_EQ(fakes.hostOnly.created, 1);
    EXPECT_EQ(fakes.hostOnly.destroyed, 1);
    EXPECT_EQ(fakes.excluded.created, 0);

    // The next dataset of the same kind: no second controller, a new selection; the host-only
    // one is tried again and dropped again.
    loadPageDataSet(*project, 8, 1, Modality::CT, 1);
    EXPECT_EQ(fakes.panel.created, 1);
    EXPECT_EQ(fakes.hostOnly.destroyed, 2);
    // Unloading leaves the widget in place with nothing selected.
    ASSERT_TRUE(project->unloadCurrentDataSet());
    EXPECT_EQ(fakes.panel.selectionSizes.back(), 0);
    EXPECT_NE(placeholder->findChild<QWidget *>("FakePanelController"), nullptr);

    page.reset();
    EXPECT_EQ(fakes.panel.destroyed, 1);
}

TEST(DataControllerHandler, LandmarksOfTheActiveLayerJoinTheImagePointSet)
{
    auto project = pageProject(8, 4, Modality::CT, true);
    GUI::RadiologyDisplay display;
    QWidget placeholder;
    DataControllerHandler handler(&display, &placeholder);

    loadPageDataSet(*project, 8, 4);
    DataSet &dataSet = *project->currentDataSet();
    DataSet::GeometricAnnotationData *layer = dataSet.geometricAnnotations();
    ASSERT_NE(layer, nullptr);
    auto *storage = dataSet.image()->components().getOrCreate<PointsStorageComponent>();
    storage->getOrCreate("Landmarks", *dataSet.image())
        ->addImagePoint(Eigen::Vector3d(9, 9, 9), 0);  // from the image's own file
    GeometricAnnotation a, b, box;
    a.geometry = Eigen::Vector3d(1, 2, 3);
    b.geometry = Eigen::Vector3d(4, 5, 6);
    box.geometry = Geometry::AlignedBox(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(1, 1, 1));
    layer->add(3, a);
    layer->add(3, box);
    layer->add(3, b);

    handler.dataLoaded(dataSet);
    const PointsOnImage *landmarks = storage->get("Landmarks");
    ASSERT_NE(landmarks, nullptr);
    const std::vector<PointsOnImage::Point> expected{{Eigen::Vector3d(9, 9, 9), 0},
                                                     {Eigen::Vector3d(1, 2, 3), 3},
                                                     {Eigen::Vector3d(4, 5, 6), 3}};
    EXPECT_EQ(landmarks->points(), expected);
    // No controller is registered: the placeholder stays disabled.
    EXPECT_TRUE(handler.controllers().empty());
}

TEST(DataControllerHandler, WithoutAnnotationLayerThePointSetsStayUntouched)
{
    auto project = pageProject(8, 1);
    GUI::RadiologyDisplay display;
    QWidget placeholder;
    DataControllerHandler handler(&display, &placeholder);
    loadPageDataSet(*project, 8, 1);
    handler.dataLoaded(*project->currentDataSet());
    EXPECT_EQ(project->currentDataSet()->image()->components().get<PointsStorageComponent>(),
              nullptr);
}
