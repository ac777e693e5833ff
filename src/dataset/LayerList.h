#pragma once

#include <Quarvex/Core/Signal.h>

#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Quarvex {

/// The layers of one kind of a project (label-map or annotation layers) with the active one.
/// Owns its state and announces changes of the active layer through its own signals; the
/// project forwards them as its own. Project thread.
template <class Layer> class LayerList
{
public:
    using Layers = std::vector<std::unique_ptr<Layer>>;

    const Layers &layers() const { return m_layers; }
    std::size_t size() const { return m_layers.size(); }
    bool empty() const { return m_layers.empty(); }

    /// The layer at index (which must exist), or without one the active layer or null.
    Layer *layer(std::optional<std::size_t> index = std::nullopt) const
    {
        if (!index)
            index = m_active;
        return index ? m_layers[*index].get() : nullptr;
    }
    std::optional<std::size_t> activeIndex() const { return m_active; }
    /// The index of the layer with this identifier.
    std::optional<std::size_t> indexOf(const QString &id) const
    {
        for (std::size_t i = 0; i < m_layers.size(); ++i)
            if (m_layers[i]->id() == id)
                return i;
        return std::nullopt;
    }

    /// Makes the layer at index (below size(), or none) active: announces the coming change,
    /// then the new active layer. Nothing happens when it already is active.
    void setActive(std::optional<std::size_t> index)
    {
        if (index == m_active)
            return;
        signalBeforeActiveChange();
        m_active = index;
        signalActiveChanged(layer(index));
    }

    /// Puts new layers in place of the old ones, which are returned; no layer is active after.
    /// Announces signalReplaced. Clear the active layer first so its receivers see it go.
    Layers replace(Layers layers)
    {
        m_active.reset();
        Layers old = std::exchange(m_layers, std::move(layers));
        signalReplaced();
        return old;
    }

    /// Sets the layers and active layer of a project being built, announcing nothing; an
    /// active index past the layers means none.
    void restore(Layers layers, std::optional<std::size_t> active = std::nullopt)
    {
        m_layers = std::move(layers);
        m_active = active && *active < m_layers.size() ? active : std::nullopt;
    }

    Signal<> signalBeforeActiveChange;
    Signal<const Layer *> signalActiveChanged;
    Signal<> signalReplaced;

private:
    Layers m_layers;
    std::optional<std::size_t> m_active;
};

}  // namespace Quarvex
