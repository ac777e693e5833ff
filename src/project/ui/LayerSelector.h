#pragma once

#include <Quarvex/Core/Signal.h>

#include <QPushButton>

#include <cstddef>

class QMenu;

namespace Quarvex {

class Project;

/// The "Layers" button: its menu chooses the project's active label-map layer
/// ("Segmentations") and active annotation layer ("Annotations"); unchecking the active one
/// leaves no layer of that list active. Follows the project's layer changes.
class LayerSelector : public QPushButton, public SignalReceiver
{
    Q_OBJECT
public:
    explicit LayerSelector(Project &project, QWidget *parent = nullptr);
    ~LayerSelector() override;

    /// At most one layer of each list: nothing to choose.
    bool trivial() const;

private:
    void buildMenu();
    /// Makes layer `index` of the label-map or annotation list active, or none of that list.
    void choose(bool labels, std::size_t index, bool on);
    bool isActive(bool labels, std::size_t index) const;

    Project &m_project;
    QMenu *m_menu = nullptr;
};

}  // namespace Quarvex
