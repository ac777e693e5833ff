#include "tools/labelmap/ui/InteractiveDeformationAction.h"

#include "dataset/DataSet.h"
#include "project/Project.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/BrushSettingsWidget.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QCoreApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace Quarvex {

InteractiveDeformationAction::InteractiveDeformationAction() = default;

InteractiveDeformationAction::~InteractiveDeformationAction()
{
    if (m_inViews)
        m_logic.removeFromViews(displayAdapter);
}

bool InteractiveDeformationAction::isProjectCompatible() const
{
    return project && !project->pixelwiseLayers().empty();
}

bool InteractiveDeformationAction::isProjectCompatible(const Flags<ProjectType> &types, bool) const
{
    return types.testFlag(ProjectType::PixelwiseSegmentation);
}

bool InteractiveDeformationAction::areActiveLayersCompatible() const
{
    return project && project->pixelwise() != nullptr;
}

QIcon InteractiveDeformationAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("InteractiveDeformationAction.png");
}

QString InteractiveDeformationAction::text() const
{
    return "Interactive Deformation";
}

QString InteractiveDeformationAction::description() const
{
    return "Deform the label map manually";
}

QString InteractiveDeformationAction::docPath() const
{
    return "annotation.html#deform";
}

QWidget *InteractiveDeformationAction::ui(QWidget *parent)
{
    m_page = new QWidget(parent);
    m_page->setObjectName("AnnotationActionInteractiveDeformation");
    m_page->setWindowTitle("Form");
    auto *layout = new QVBoxLayout(m_page);
    m_noResources = new QLabel(
        "<b><span style=\"color:#ff494c;\">Insufficient system resources</span></b>", m_page);
    m_noResources->setObjectName("NoResources");
    m_noResources->hide();
    layout->addWidget(m_noResources);
    auto *group = new QGroupBox("Deformation options", m_page);
    group->setObjectName("groupBox");
    auto *groupLayout = new QVBoxLayout(group);
    m_size = new BrushSettingsWidget(sharedState->brush,
                                     Flags<BrushSettingsWidget::SettingsOption>::fromInt(1), group);
    groupLayout->addWidget(m_size);
    layout->addWidget(group);
    layout->addStretch(1);

    m_logic.setUndoRecorder([this](const std::string &name, std::vector<std::size_t> frames) {
        sharedState->undo.recordUndoLevel(name, std::move(frames));
    });
    m_logic.setRepaint([this] { displayAdapter.update(); });
    m_logic.setRadius(sharedState->brush.radius);
    sharedState->brush.changed.connect(this, [this](bool) {
        m_logic.setRadius(sharedState->brush.radius);
        displayAdapter.update();
    });
    return m_page;
}

void InteractiveDeformationAction::dataSetChanged()
{
    m_logic.setDataSet(dataSet);
    if (dataSet && dataSet->image() && dataSet->image()->get() && m_size)
        m_size->adaptToImage(*dataSet->image()->get());
}

void InteractiveDeformationAction::activate()
{
    m_logic.setRadius(sharedState->brush.radius);
    m_logic.initDeformation();
    if (m_logic.resourcesUnavailable()) {
        m_page->setEnabled(false);
        m_noResources->show();
        return;
    }
    m_noResources->hide();
    m_page->setEnabled(true);
    m_logic.activate();
    setMode(true);
}

void InteractiveDeformationAction::deactivate()
{
    if (m_logic.resourcesUnavailable())
        return;
    m_logic.deactivate();
    if (m_inViews)
        m_logic.removeFromViews(displayAdapter);
    m_inViews = false;
}

void InteractiveDeformationAction::setMode(bool on)
{
    m_mode = on;
    if (on && !m_inViews)
        m_logic.addToViews(displayAdapter);
    else if (!on && m_inViews)
        m_logic.removeFromViews(displayAdapter);
    m_inViews = on;
    m_page->setEnabled(on);
}

bool InteractiveDeformationAction::inputEvent(QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Wheel && m_size) {
        event->setAccepted(false);
        QCoreApplication::sendEvent(m_size, event);
        if (!event->isAccepted())
            return false;
        m_logic.setRadius(sharedState->brush.radius);
        displayAdapter.update();
        return true;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (m_size) {
        event->setAccepted(false);
        QCoreApplication::sendEvent(m_size, event);
        if (event->isAccepted())
            return true;
    }
    if (type == QEvent::KeyPress && key->key() == Qt::Key_Space && !key->isAutoRepeat()
        && !m_logic.resourcesUnavailable()) {
        setMode(!m_mode);
        return true;
    }
    return false;
}

}  // namespace Quarvex
