#pragma once

#include "dataset/TagType.h"
#include "dataset/TagValue.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Signal.h>

#include <QColor>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QJsonArray;

namespace Quarvex {

class Properties;

/// A project's ordered tag definitions; every change goes through defineNewTags, which announces
/// it with a converter for the datasets' stored values. Used on the project's thread.
class TagSystem : public Configurable
{
public:
    /// Maps one dataset's values in the old tag order to values in the new order.
    using ValueConverter = std::function<std::vector<TagValue>(const std::vector<TagValue> &)>;

    /// What a candidate list would drop: tag names, and (choice name, tag name) pairs.
    struct RemovedTagInfo
    {
        std::vector<QString> removedTags;
        std::vector<std::pair<QString, QString>> removedEnumValues;
    };

    TagSystem() = default;
    TagSystem(const TagSystem &) = delete;  // dataset values point at their tag system
    TagSystem &operator=(const TagSystem &) = delete;

    const std::vector<TagType> &tagTypes() const { return m_tags; }
    std::optional<size_t> tagIndexById(const QString &id) const;
    std::optional<size_t> tagIndexByName(const QString &name) const;
    std::vector<TagValue> defaultTagValues() const;
    /// Choices exactly on enum tags; all tag and choice ids non-empty and pairwise distinct.
    bool checkConsistency() const;
    RemovedTagInfo getRemovedTagInfo(const std::vector<TagType> &newTags) const;

    /// Replaces the list; false (logged, nothing changed, no signal) for an inconsistent list or
    /// a changed kind. An equal list returns true without signals.
    bool defineNewTags(std::vector<TagType> newTags);
    bool addNewTag(size_t index, TagType tag);
    bool appendNewBoolTag(QString name, QColor color);
    bool appendNewFloatTag(QString name, QColor color);
    bool appendNewEnumTag(QString name, QColor color, std::vector<QString> choices);
    /// Takes name, colour and (enum) choices from tag; id, kind and lock stay.
    bool changeTag(size_t index, const TagType &tag);
    bool changeTag(const QString &id, const TagType &tag);
    /// Moves the tag at from so that it ends at index to.
    bool moveTag(size_t from, size_t to);
    bool moveTag(const QString &id, size_t to);
    bool deleteTag(size_t index);
    bool deleteTag(const QString &id);

    /// Reads the "tagTypes" block; throws std::runtime_error on a bad block, list unchanged.
    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;
    /// Reads the server's tag definitions; throws std::runtime_error on bad input, list unchanged.
    void configureFromRemote(const QJsonArray &json);

    Signal<> signalBeforeTagsChange;
    Signal<const ValueConverter &> signalTagsChanged;

private:
    std::vector<TagType> m_tags;
};

}  // namespace Quarvex
