/*
 * Builds the registry's data controllers that fit a dataset's image and label map, places those
 * that are widgets in a placeholder, and tells the whole set which data is selected. A load first
 * adds the controllers not yet there, then announces the data to old and new ones alike; an unload
 * announces an empty list and keeps them. The set therefore grows over the handler's life and is
 * destroyed with it. A load also copies the dataset's point annotations into a point set of the
 * image.
 */
#include "views/annotation/ui/DataControllerHandler.h"

#include "dataset/DataSet.h"
#include "dataset/DataSetGeometricAnnotationData.h"
#include "dataset/DataSetPixelwiseData.h"

#include <Quarvex/Algorithm/AlgorithmUtils.h>
#include <Quarvex/Algorithm/Controller.h>
#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Data/DataList.h>
#include <Quarvex/Data/PointsStorageComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Views/Display.h>

#include <QLayout>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <variant>

namespace Quarvex {

const std::vector<std::string> &DataControllerHandler::excludedControllers()
{
    // Entries are compared as whole strings with the names the registry returns, so the part
    // before the semicolon has to match too.
    static const std::vector<std::string> names{"Ultrasound;Ultrasound Raw Data",
                                                "Base;ECG Display", "Base;Vitals Signal Display",
                                                "Base;Laser Projection", "Base;Heart Navigation"};
    return names;
}

// The layout installs itself on the placeholder, which then owns it; m_layout is a borrowed
// pointer.
DataControllerHandler::DataControllerHandler(GUI::Display *display, QWidget *placeholder)
    : m_display(display)
    , m_placeholder(placeholder)
    , m_layout(new QVBoxLayout(placeholder))
{
    m_layout->setSpacing(0);
    m_layout->setContentsMargins(0, 0, 0, 0);
}

DataControllerHandler::~DataControllerHandler()
{
    // A controller that is a widget leaves the placeholder's layout as it goes.
    for (auto &controller : m_controllers)
        controller.reset();
}

void DataControllerHandler::dataLoaded(DataSet &dataSet)
{
    DataList data;
    data.add(dataSet.image());
    if (const DataSet::PixelwiseData *layer = dataSet.pixelwise())
        data.add(layer->labelMap());

    FactoryRegistry &registry = FactoryRegistry::get();
    const std::vector<std::string> &excluded = excludedControllers();
    for (const std::string &name : registry.compatibleDataControllers(data)) {
        // Existing controllers are recognised by the parsed name, the exclusion list by the full
        // registry name. Without the first test every further load would add a second copy of each
        // controller.
        const std::string key = AlgorithmUtils::parseAlgorithmName(name);
        const bool present = std::any_of(m_controllers.begin(), m_controllers.end(),
                                         [&](const auto &c) { return c->factoryName() == key; });
        if (present || std::find(excluded.begin(), excluded.end(), name) != excluded.end())
            continue;
        std::unique_ptr<DataController> controller = registry.createDataController(name, data);
        auto *lightweight = dynamic_cast<LightweightController *>(controller.get());
        if (!lightweight)
            continue;  // none made, or one that needs a host application: dropped
        // The layout makes the placeholder the widget's parent, while the unique_ptr still owns
        // it. The controller must therefore be destroyed before the placeholder, or both would
        // delete it.
        if (auto *widget = dynamic_cast<QWidget *>(controller.get())) {
            m_layout->addWidget(widget);
            m_placeholder->setEnabled(true);
            widget->setEnabled(true);
            if (QLayout *inner = widget->layout()) {
                inner->setContentsMargins(0, 0, 0, 0);
                inner->setSpacing(0);
            }
        }
        lightweight->setDisplay(m_display);
        m_controllers.push_back(std::move(controller));
    }

    // Landmarks of the active annotation layer become the image's "Landmarks" point set. The
    // set is not emptied: the image may carry landmarks of its own file.
    if (const DataSet::GeometricAnnotationData *layer = dataSet.geometricAnnotations();
        layer && dataSet.image()) {
        // The outer index is the frame number: a point in frames[3] is added for frame 3.
        // Annotations whose geometry is not a 3D vector are passed over.
        const DataSet::AnnotationFrames frames = layer->data();
        auto *storage = dataSet.image()->components().getOrCreate<PointsStorageComponent>();
        if (PointsOnImage *landmarks = storage->getOrCreate("Landmarks", *dataSet.image()))
            for (std::size_t f = 0; f < frames.size(); ++f)
                for (const GeometricAnnotation &a : frames[f])
                    if (const auto *p = std::get_if<Eigen::Vector3d>(&a.geometry))
                        landmarks->addImagePoint(*p, int(f));
    }

    // Runs over the whole set, since controllers kept from an earlier dataset have not seen this
    // data yet.
    for (auto &controller : m_controllers)
        controller->onSelectedDataChanged(data);
    if (!m_controllers.empty() && m_display)
        m_display->update();
}

void DataControllerHandler::dataUnloaded()
{
    for (auto &controller : m_controllers)
        controller->onSelectedDataChanged(DataList());
}

}  // namespace Quarvex
