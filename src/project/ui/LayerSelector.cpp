/*
 * Fills a button's popup menu with up to two checkable lists, one per kind of project layer, and
 * binds each entry to the project's active-layer index. The project holds the state: isActive()
 * reads it for an entry and choose() writes it back. Entries know their layer only by its
 * position, so buildMenu() must run again whenever the layers change.
 */
#include "project/ui/LayerSelector.h"

#include "common/ui/SettingBinding.h"
#include "common/ui/UiHelpers.h"
#include "project/Project.h"

#include <QMenu>

namespace Quarvex {

LayerSelector::LayerSelector(Project &project, QWidget *parent)
    : QPushButton(tr("Layers"), parent)
    , m_project(project)
{
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("LayersMenu"));
    UI::preventAutoClose(m_menu);
    connect(this, &QPushButton::clicked, this,
            [this] { m_menu->popup(mapToGlobal(QPoint(0, height()))); });
    // The first build is done by hand, since the signal connected below reports only later
    // changes.
    buildMenu();
    m_project.signalLayersChanged.connect(this, [this] { buildMenu(); });
}

LayerSelector::~LayerSelector() = default;

bool LayerSelector::trivial() const
{
    // One layer in each list still counts as trivial, because the lists are chosen from
    // independently.
    return m_project.pixelwiseLayers().size() <= 1
           && m_project.geometricAnnotationLayers().size() <= 1;
}

void LayerSelector::buildMenu()
{
    // clear() only takes the entries off the menu; the lists they open are the menu's children
    // and would pile up with every change of the layers.
    for (QAction *entry : m_menu->actions())
        if (QMenu *list = entry->menu())
            list->deleteLater();
    m_menu->clear();
    const auto addList = [this](const QString &title, const std::vector<QString> &names,
                                bool labels) {
        QMenu *sub = m_menu->addMenu(title);
        UI::preventAutoClose(sub);
        for (std::size_t i = 0; i < names.size(); ++i) {
            QAction *item = sub->addAction(names[i]);
            item->setCheckable(true);
            // The lambdas capture the index by value, not the layer; it stays right only until the
            // layers change, when the whole menu is rebuilt.
            UI::bind(item, UI::Field<bool>{m_project.signalActiveLayerChanged,
                                           [this, i, labels] { return isActive(labels, i); },
                                           [this, i, labels](bool on) { choose(labels, i, on); }});
        }
    };
    std::vector<QString> names;
    for (const auto &layer : m_project.pixelwiseLayers())
        names.push_back(layer->name());
    if (!names.empty())
        addList(tr("Segmentations"), names, true);
    names.clear();
    for (const auto &layer : m_project.geometricAnnotationLayers())
        names.push_back(layer->name());
    if (!names.empty())
        addList(tr("Annotations"), names, false);
}

bool LayerSelector::isActive(bool labels, std::size_t index) const
{
    const std::optional<std::size_t> active
        = labels ? m_project.activePixelwiseIndex() : m_project.activeGeometricAnnotationsIndex();
    return active && *active == index;
}

void LayerSelector::choose(bool labels, std::size_t index, bool on)
{
    // Switching an entry off passes an empty optional rather than an index, which leaves that list
    // without an active layer.
    const std::optional<std::size_t> active
        = on ? std::optional<std::size_t>(index) : std::optional<std::size_t>();
    if (labels)
        m_project.setActivePixelwise(active);
    else
        m_project.setActiveGeometricAnnotations(active);
}

}  // namespace Quarvex
