/*
 * Offers a project's segmentation and annotation layers as two checkable lists in a pop-up menu,
 * with at most one active layer per list. The project holds the selection and the menu mirrors it:
 * a click hands the project an index or nothing, and updateChecks reads the active indices back. A
 * changed layer list rebuilds the menu, while a changed active layer only moves the check marks.
 */
#include "views/database/ui/LayerSelector.h"

#include "common/ui/UiHelpers.h"
#include "project/Project.h"

#include <QMenu>
#include <QSignalBlocker>

namespace Quarvex {

LayerSelector::LayerSelector(Project &project, QWidget *parent)
    : QPushButton(tr("Layers"), parent)
    , m_project(project)
{
    m_menu = new QMenu(this);
    UI::preventAutoClose(m_menu);
    connect(this, &QPushButton::clicked, this,
            [this] { m_menu->popup(mapToGlobal(QPoint(0, height()))); });
    buildMenu();
    m_project.signalLayersChanged.connect(this, [this] { buildMenu(); });
    m_project.signalActiveLayerChanged.connect(this, [this] { updateChecks(); });
}

LayerSelector::~LayerSelector() = default;

bool LayerSelector::trivial() const
{
    return m_project.pixelwiseLayers().size() <= 1
           && m_project.geometricAnnotationLayers().size() <= 1;
}

void LayerSelector::buildMenu()
{
    m_menu->clear();
    // An empty list gets no sub-menu below and updateChecks skips null, so neither pointer may
    // keep its old value.
    m_segmentations = nullptr;
    m_annotations = nullptr;
    const auto addList = [this](const QString &title, const auto &layers, auto setActive) {
        QMenu *sub = m_menu->addMenu(title);
        UI::preventAutoClose(sub);
        for (std::size_t i = 0; i < layers.size(); ++i) {
            QAction *item = sub->addAction(layers[i]->name());
            item->setCheckable(true);
            // The captured position fits only the list this menu was built from. Unchecking the
            // active item leaves no layer active.
            connect(item, &QAction::toggled, this, [this, i, setActive](bool on) {
                (m_project.*setActive)(on ? std::optional<std::size_t>(i) : std::nullopt);
            });
        }
        return sub;
    };
    if (!m_project.pixelwiseLayers().empty())
        m_segmentations = addList(tr("Segmentations"), m_project.pixelwiseLayers(),
                                  &Project::setActivePixelwise);
    if (!m_project.geometricAnnotationLayers().empty())
        m_annotations = addList(tr("Annotations"), m_project.geometricAnnotationLayers(),
                                &Project::setActiveGeometricAnnotations);
    updateChecks();
}

void LayerSelector::updateChecks()
{
    const auto check = [](QMenu *menu, std::optional<std::size_t> active) {
        if (!menu)
            return;
        // addList adds one action per layer and nothing else, so an action's position is its layer
        // index.
        const QList<QAction *> items = menu->actions();
        for (int i = 0; i < items.size(); ++i) {
            // Without the blocker, moving the active layer from 0 to 2 would uncheck item 0, whose
            // toggled(false) would then deactivate the layer.
            const QSignalBlocker blocker(items[i]);
            items[i]->setChecked(active && *active == std::size_t(i));
        }
    };
    check(m_segmentations, m_project.activePixelwiseIndex());
    check(m_annotations, m_project.activeGeometricAnnotationsIndex());
}

}  // namespace Quarvex
