/*
 * Owns graphic objects and ties each to a name, an optional parent and a frame, in one list that
 * the queries scan from front to back. signalChanged goes out after the list has changed, and
 * calls that change nothing stay silent.
 */
#include <Quarvex/Framework/AnnotationModel.h>
#include <Quarvex/Views/GlView.h>

#include <algorithm>

namespace Quarvex {

AnnotationModel::AnnotationModel() = default;
AnnotationModel::~AnnotationModel() = default;

GlObject *AnnotationModel::add(std::unique_ptr<GlObject> object, const std::string &name,
                               Data *parent, int frame)
{
    if (!object)
        return nullptr;
    // Taken before the move empties `object`; the address holds while the list grows, until the
    // item is removed.
    GlObject *raw = object.get();
    m_items.push_back({name, std::move(object), parent, frame});
    signalChanged.emitSignal();
    return raw;
}

std::vector<AnnotationModel::Entry> AnnotationModel::getAnnotations(const Data *parent,
                                                                    bool /*recursive*/) const
{
    // A null parent selects the unattached annotations; the second argument has no effect.
    std::vector<Entry> found;
    for (const Item &item : m_items)
        if (item.parent == parent)
            found.push_back({item.name, item.object.get()});
    return found;
}

int AnnotationModel::getAttachedFrame(const GlObject *object) const
{
    for (const Item &item : m_items)
        if (item.object.get() == object)
            return item.frame;
    // An item may hold -1 as its own frame too, so the result does not prove that the object is
    // unknown.
    return -1;
}

void AnnotationModel::removeAnnotationsOf(const Data *parent)
{
    const auto before = m_items.size();
    m_items.erase(std::remove_if(m_items.begin(), m_items.end(),
                                 [&](const Item &item) { return item.parent == parent; }),
                  m_items.end());
    if (m_items.size() != before)
        signalChanged.emitSignal();
}

void AnnotationModel::clear()
{
    if (m_items.empty())
        return;
    m_items.clear();
    signalChanged.emitSignal();
}

}  // namespace Quarvex
