#pragma once

#include <Quarvex/Core/Signal.h>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

class Data;
class GlObject;

/// The annotations a host shows over its data (points, point clouds, ...): each a named GL
/// object, attached to a data object and a frame of it, or global. Not thread-safe.
class AnnotationModel
{
public:
    struct Entry
    {
        std::string name;
        GlObject *object = nullptr;
    };

    AnnotationModel();
    ~AnnotationModel();
    AnnotationModel(const AnnotationModel &) = delete;
    AnnotationModel &operator=(const AnnotationModel &) = delete;

    /// Takes ownership. `parent` null makes a global annotation; `frame` −1 attaches to none.
    GlObject *add(std::unique_ptr<GlObject> object, const std::string &name, Data *parent,
                  int frame = -1);
    /// Annotations of `parent` (null: the global ones), in the order they were added. With
    /// `recursive` the result also holds the annotations of objects grouped under them (none
    /// here: annotations are flat).
    std::vector<Entry> getAnnotations(const Data *parent, bool recursive = true) const;
    /// The frame the object is attached to; −1 for none or an unknown object.
    int getAttachedFrame(const GlObject *object) const;
    /// Deletes the annotations of `parent` (called when the data goes).
    void removeAnnotationsOf(const Data *parent);
    void clear();
    int size() const { return int(m_items.size()); }

    Signal<> signalChanged;

private:
    struct Item
    {
        std::string name;
        std::unique_ptr<GlObject> object;
        const Data *parent = nullptr;
        int frame = -1;
    };
    std::vector<Item> m_items;
};

}  // namespace Quarvex
