/*
 * Merges three states of a server project's configuration, the one the dialog started from, the
 * one it gave back and the one the server holds now, and sends the result. send fetches the
 * server's description, reads it into a scratch project and reduces it to a Configuration, then
 * merge combines the name, the tags and the two kinds of layers. Lists go through mergeList, which
 * matches entries by server identity; layers changed differently on both sides come back through
 * mergeLayer for their own entries. Conflicts from all levels collect in one vector, and send
 * uploads only when it is empty.
 */
#include "settings/ServerSettingsChange.h"

#include "project/RemoteProject.h"
#include "settings/SettingsDialogResult.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Url.h>

#include <QColor>
#include <QStringList>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <type_traits>

namespace Quarvex::ServerSettingsChange {
namespace {

using Label = Project::PixelwiseLabelType;
using AnnotationType = Project::GeometricAnnotationType;

/// A colour as the server keeps it: "#rrggbb", no alpha.
QString colorName(const Eigen::Vector4d &rgba)
{
    // Clamped so that a stored 1.2 counts as 1.0 and gives "ff"; the comparisons below then see
    // two colours as equal when their "#rrggbb" names are.
    const auto unit = [](double value) { return std::clamp(value, 0.0, 1.0); };
    return QColor::fromRgbF(unit(rgba[0]), unit(rgba[1]), unit(rgba[2])).name();
}

QStringList choiceNames(const TagType &tag)
{
    // Kept in list order, so choices put in another order make two tags differ.
    QStringList names;
    for (const TagType::EnumValue &choice : tag.enumValues)
        names << choice.name;
    return names;
}

bool same(const Label &a, const Label &b)
{
    return a.id == b.id && a.name == b.name && a.value == b.value
           && colorName(a.color) == colorName(b.color);
}

bool same(const AnnotationType &a, const AnnotationType &b)
{
    return a.id == b.id && a.name == b.name && a.kind == b.kind
           && colorName(a.color) == colorName(b.color);
}

/// Choices are compared by name: the server knows them by name, and their ids are drawn anew
/// each time its description is read.
bool same(const TagType &a, const TagType &b)
{
    return a.id == b.id && a.name == b.name && a.color.name() == b.color.name()
           && a.locked == b.locked && a.kind == b.kind && choiceNames(a) == choiceNames(b);
}

template <class T> bool same(const Layer<T> &a, const Layer<T> &b)
{
    // Entries are compared pairwise in order, so a layer whose types were only reordered counts as
    // changed and reaches mergeLayer if the other side changed it too, differently.
    return a.id == b.id && a.name == b.name
           && std::equal(a.types.begin(), a.types.end(), b.types.begin(), b.types.end(),
                         [](const T &x, const T &y) { return same(x, y); });
}

/// The entry's server identity; nothing for an entry the server has not numbered yet (labels
/// and annotation types are numbered from 1, tags and layers carry a text, "-1" when new).
template <class T> std::optional<QString> keyOf(const T &entry)
{
    // Numeric ids become text so that one map key type serves both kinds of id: 7 gives "7", 0
    // gives nothing.
    if constexpr (std::is_arithmetic_v<decltype(entry.id)>)
        return entry.id > 0 ? std::optional<QString>(QString::number(entry.id)) : std::nullopt;
    else
        return entry.id.isEmpty() || entry.id == QLatin1String("-1")
                   ? std::nullopt
                   : std::optional<QString>(entry.id);
}

/// A value that is not a list: each side's change counts, both changing it differently is a
/// conflict (then the user's value, for the caller to refuse).
QString mergeValue(const QString &before, const QString &mine, const QString &current,
                   bool &conflict)
{
    // With before "A" and current "B", mine "A" gives "B", mine "C" gives "C" with a conflict, and
    // mine "B" gives "B" without one. The flag is set but not cleared here, so the caller has to
    // start it at false.
    if (mine == before)
        return current;
    if (current != before && current != mine)
        conflict = true;
    return mine;
}

/// How the entries of one list merge.
template <class T> struct ListRules
{
    /// Both sides changed the entry, differently: the merged entry (noting conflicts). Without
    /// it, that is a conflict and the user's entry stands (for the caller to refuse).
    std::function<T(const T &before, const T &mine, const T &current)> bothChanged;
    /// The text of a conflict about the entry `before`: removed on the server while the user
    /// changed it, or changed on the server while the user removed it.
    std::function<QString(const T &before, bool removedOnServer)> conflict;
};

/// Merges a list of entries by their server identity. The order comes from the user's list when
/// the user reordered the entries both lists still hold, else from the server's; new entries of
/// the other side are placed after the entry they follow there.
template <class T>
std::vector<T> mergeList(const std::vector<T> &before, const std::vector<T> &mine,
                         const std::vector<T> &current, const ListRules<T> &rules,
                         std::vector<QString> &conflicts)
{
    std::map<QString, std::size_t> beforeAt;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (const auto key = keyOf(before[i]))
            beforeAt.emplace(*key, i);
    // The identity of an entry that was there before; nothing for a new one.
    const auto oldKey = [&beforeAt](const T &entry) -> std::optional<QString> {
        // An identity that before does not hold also counts as new: that is how an entry the
        // server added meanwhile, already numbered, is told apart.
        const auto key = keyOf(entry);
        return key && beforeAt.count(*key) ? key : std::nullopt;
    };
    const auto positions = [&oldKey](const std::vector<T> &list) {
        std::map<QString, std::size_t> at;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (const auto key = oldKey(list[i]))
                at.emplace(*key, i);
        return at;
    };
    // Compares the order of the surviving old entries with their order in before, so removals and
    // additions alone do not count. With before 1, 2, 3 the list 1, 3 is not reordered, the list
    // 3, 1 is.
    const auto reordered
        = [&](const std::vector<T> &list, const std::map<QString, std::size_t> &at) {
              std::vector<QString> kept;
              for (const T &entry : list)
                  if (const auto key = oldKey(entry))
                      kept.push_back(*key);
              std::vector<QString> expected;
              for (const T &entry : before)
                  if (const auto key = keyOf(entry); key && at.count(*key))
                      expected.push_back(*key);
              return kept != expected;
          };

    const std::map<QString, std::size_t> mineAt = positions(mine);
    const std::map<QString, std::size_t> currentAt = positions(current);
    // The leading list sets the order of the result, and the other list contributes its changes
    // and new entries. The user's list leads only after a reordering; if both sides reordered, the
    // user's order wins without a conflict.
    const bool mineLeads = reordered(mine, mineAt);
    const std::vector<T> &lead = mineLeads ? mine : current;
    const std::vector<T> &other = mineLeads ? current : mine;
    const std::map<QString, std::size_t> &otherAt = mineLeads ? currentAt : mineAt;

    struct Entry
    {
        // The tokens let the last pass find an entry's place in merged; indexes would shift with
        // each insertion.
        QString token;  ///< "=" + identity for an old entry; "+lead"/"+other" and the index
        T value;
    };
    std::vector<Entry> merged;
    for (std::size_t i = 0; i < lead.size(); ++i) {
        const auto key = oldKey(lead[i]);
        if (!key) {
            merged.push_back({QStringLiteral("+lead%1").arg(i), lead[i]});
            continue;
        }
        const T &was = before[beforeAt.at(*key)];
        const auto found = otherAt.find(*key);
        const T *inOther = found == otherAt.end() ? nullptr : &other[found->second];
        // One of these two is null when the other side removed the entry, so neither may be read
        // before the test of inOther.
        const T *mineEntry = mineLeads ? &lead[i] : inOther;
        const T *currentEntry = mineLeads ? inOther : &lead[i];
        if (!inOther) {
            // Removed on the other side: it stays removed unless this side changed it.
            if (!same(lead[i], was))
                conflicts.push_back(rules.conflict(was, mineLeads));
            continue;
        }
        // Stays null only when both sides changed the entry differently and a bothChanged rule
        // exists; the push below then calls that rule. Where one side left the entry alone, the
        // other side's state is taken whole, and equal changes on both sides are no conflict.
        const T *value = nullptr;
        if (same(*mineEntry, was))
            value = currentEntry;
        else if (same(*currentEntry, was) || same(*currentEntry, *mineEntry))
            value = mineEntry;
        else if (!rules.bothChanged) {
            conflicts.push_back(rules.conflict(was, false));
            value = mineEntry;
        }
        merged.push_back({QLatin1Char('=') + *key,
                          value ? *value : rules.bothChanged(was, *mineEntry, *currentEntry)});
    }
    // Entries the leading side removed: they stay removed unless the other side changed them.
    const std::map<QString, std::size_t> &leadAt = mineLeads ? mineAt : currentAt;
    // The loop above walked only the leading list, so old entries missing there are looked at
    // here. One that the other side changed is reported; one that it left alone or removed too
    // just drops out. It was the server that removed the entry when the server's list leads, hence
    // !mineLeads.
    for (const T &was : before) {
        const auto key = keyOf(was);
        if (!key || leadAt.count(*key))
            continue;
        const auto found = otherAt.find(*key);
        if (found != otherAt.end() && !same(other[found->second], was))
            conflicts.push_back(rules.conflict(was, !mineLeads));
    }
    // Has to build the same "=" text as the loop over lead, otherwise new entries would not find
    // their predecessors.
    const auto otherToken = [&](std::size_t j) {
        const auto key = oldKey(other[j]);
        return key ? QLatin1Char('=') + *key : QStringLiteral("+other%1").arg(j);
    };
    // Old entries are already in merged or were dropped, so only new ones are placed. Going
    // forward through the list lets a new entry serve as predecessor of the next, which keeps
    // neighbours in order. With 1, 2 leading and 1, 8, 9, 2 on the other side, where 8 and 9 are
    // new, 8 goes after 1 and 9 after 8.
    for (std::size_t j = 0; j < other.size(); ++j) {
        if (oldKey(other[j]))
            continue;
        auto at = merged.begin();
        // Runs from j - 1 down to 0 and not at all for j = 0. Predecessors that were dropped are
        // passed over; if none is left, the entry goes to the front.
        for (std::size_t previous = j; previous-- > 0;) {
            const QString token = otherToken(previous);
            const auto found = std::find_if(merged.begin(), merged.end(),
                                            [&token](const Entry &e) { return e.token == token; });
            if (found != merged.end()) {
                at = found + 1;
                break;
            }
        }
        merged.insert(at, {otherToken(j), other[j]});
    }
    std::vector<T> values;
    values.reserve(merged.size());
    for (Entry &entry : merged)
        values.push_back(std::move(entry.value));
    return values;
}

QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

QString whatHappened(bool removedOnServer)
{
    return removedOnServer ? QStringLiteral("was removed on the server")
                           : QStringLiteral("was changed on the server");
}

template <class T> QString layerWord();
template <> QString layerWord<Label>()
{
    return QStringLiteral("label-map layer");
}
template <> QString layerWord<AnnotationType>()
{
    return QStringLiteral("annotation layer");
}
template <class T> QString typeWord();
template <> QString typeWord<Label>()
{
    return QStringLiteral("label");
}
template <> QString typeWord<AnnotationType>()
{
    return QStringLiteral("annotation type");
}

/// Labels the user added took their values from what the dialog showed; one the server's new
/// labels took meanwhile moves to the lowest free value. Labels the server numbered keep theirs.
void separateLabelValues(Layer<Label> &layer, std::vector<QString> &conflicts)
{
    // One slot per label value; the pointers go into layer.types, whose size must not change in
    // this function.
    std::array<const Label *, 256> owner{};
    for (const Label &label : layer.types) {
        // Numbered labels, the server's new ones included, claim their values first, so a label
        // the user added cannot push one of them aside.
        if (!keyOf(label))
            continue;
        if (const Label *other = owner[label.value]) {
            conflicts.push_back(
                QStringLiteral("The labels %1 and %2 of the layer %3 would have the same value %4.")
                    .arg(quoted(other->name), quoted(label.name), quoted(layer.name))
                    .arg(label.value));
            continue;
        }
        owner[label.value] = &label;
    }
    for (Label &label : layer.types) {
        if (keyOf(label))
            continue;
        // Value 0 belongs to the Background and is not handed out, which is why the search below
        // starts at slot 1. If the server's new label took 3 and the values 1 to 3 are in use, the
        // user's label with 3 gets 4.
        if (label.value != 0 && !owner[label.value]) {
            owner[label.value] = &label;
            continue;
        }
        const auto free = std::find(owner.begin() + 1, owner.end(), nullptr);
        if (free == owner.end()) {
            conflicts.push_back(QStringLiteral("The layer %1 has no free label value for %2.")
                                    .arg(quoted(layer.name), quoted(label.name)));
            continue;
        }
        label.value = uint8_t(free - owner.begin());
        *free = &label;
    }
}

template <class T>
Layer<T> mergeLayer(const Layer<T> &before, const Layer<T> &mine, const Layer<T> &current,
                    std::vector<QString> &conflicts)
{
    // Reached only for a layer that both sides changed, differently; mergeList matched the three
    // by identity, so the id of before holds for all of them.
    Layer<T> merged;
    merged.id = before.id;
    bool renamedBoth = false;
    merged.name = mergeValue(before.name, mine.name, current.name, renamedBoth);
    if (renamedBoth)
        conflicts.push_back(QStringLiteral("The %1 %2 was renamed on the server to %3.")
                                .arg(layerWord<T>(), quoted(before.name), quoted(current.name)));
    // Has no bothChanged rule: a label or annotation type is not merged field by field, so
    // different changes to the same one are a conflict.
    ListRules<T> rules;
    rules.conflict = [layerName = before.name](const T &was, bool removedOnServer) {
        return QStringLiteral("The %1 %2 of the layer %3 %4.")
            .arg(typeWord<T>(), quoted(was.name), quoted(layerName), whatHappened(removedOnServer));
    };
    merged.types = mergeList(before.types, mine.types, current.types, rules, conflicts);
    // Needs the finished list, as the clash is between one side's new labels and the other side's.
    // Annotation types have no such value.
    if constexpr (std::is_same_v<T, Label>)
        separateLabelValues(merged, conflicts);
    return merged;
}

template <class T>
std::vector<Layer<T>>
mergeLayers(const std::vector<Layer<T>> &before, const std::vector<Layer<T>> &mine,
            const std::vector<Layer<T>> &current, std::vector<QString> &conflicts)
{
    ListRules<Layer<T>> rules;
    rules.conflict = [](const Layer<T> &was, bool removedOnServer) {
        return QStringLiteral("The %1 %2 %3.")
            .arg(layerWord<T>(), quoted(was.name), whatHappened(removedOnServer));
    };
    rules.bothChanged = [&conflicts](const Layer<T> &was, const Layer<T> &mineLayer,
                                     const Layer<T> &currentLayer) {
        return mergeLayer(was, mineLayer, currentLayer, conflicts);
    };
    return mergeList(before, mine, current, rules, conflicts);
}

template <class T, class Definition> Layer<T> layerOf(const Definition &definition)
{
    Layer<T> layer{definition.id(), definition.name(), {}};
    for (const T &type : definition.types()) {
        // Value 0 is the Background, which the project's own layers carry and a Layer does not;
        // definitionsOf passes the list on without it.
        if constexpr (std::is_same_v<T, Label>)
            if (type.value == 0)
                continue;
        layer.types.push_back(type);
    }
    return layer;
}

template <class T, class Definition>
std::vector<Layer<T>> layersOf(const std::vector<std::unique_ptr<Definition>> &definitions)
{
    std::vector<Layer<T>> layers;
    for (const auto &definition : definitions)
        layers.push_back(layerOf<T>(*definition));
    return layers;
}

template <class Definition, class T>
std::vector<std::unique_ptr<Definition>> definitionsOf(const std::vector<Layer<T>> &layers)
{
    std::vector<std::unique_ptr<Definition>> definitions;
    // Name comes before id here, the reverse of Layer; both are QString, so the compiler would not
    // notice a swap.
    for (const Layer<T> &layer : layers)
        definitions.push_back(std::make_unique<Definition>(layer.name, layer.id, layer.types));
    return definitions;
}

QString conflictMessage(const std::vector<QString> &conflicts)
{
    QString text = QStringLiteral("The project settings were changed on the server while you "
                                  "were editing them, and your changes touch the same entries:\n");
    for (const QString &conflict : conflicts)
        text += QStringLiteral("\n- ") + conflict;
    text += QStringLiteral("\n\nNothing was sent. Close the project and open it again to see the "
                           "current settings, then make your changes again.");
    return text;
}

}  // namespace

Configuration Configuration::of(const Project &project)
{
    Configuration configuration;
    configuration.name = project.settings().name;
    configuration.tags = project.tagSystem().tagTypes();
    configuration.pixelwise = layersOf<Label>(project.pixelwiseLayers());
    configuration.geometric = layersOf<AnnotationType>(project.geometricAnnotationLayers());
    return configuration;
}

Configuration Configuration::of(const SettingsDialogResult &result)
{
    Configuration configuration;
    configuration.name = result.settings.name;
    configuration.tags = result.tagTypes;
    configuration.pixelwise = layersOf<Label>(result.pixelwiseLayers);
    configuration.geometric = layersOf<AnnotationType>(result.geometricAnnotationLayers);
    return configuration;
}

std::vector<std::unique_ptr<Project::PixelwiseLayer>> Configuration::pixelwiseLayers() const
{
    return definitionsOf<Project::PixelwiseLayer>(pixelwise);
}

std::vector<std::unique_ptr<Project::AnnotationLayer>> Configuration::geometricLayers() const
{
    return definitionsOf<Project::AnnotationLayer>(geometric);
}

bool sameOnServer(const Configuration &a, const Configuration &b)
{
    const auto sameLists = [](const auto &x, const auto &y) {
        return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                          [](const auto &p, const auto &q) { return same(p, q); });
    };
    return a.name == b.name && sameLists(a.tags, b.tags) && sameLists(a.pixelwise, b.pixelwise)
           && sameLists(a.geometric, b.geometric);
}

Merge merge(const Configuration &before, const Configuration &mine, const Configuration &current)
{
    Merge result;
    bool renamedBoth = false;
    result.merged.name = mergeValue(before.name, mine.name, current.name, renamedBoth);
    if (renamedBoth)
        result.conflicts.push_back(QStringLiteral("The project was renamed on the server to %1.")
                                       .arg(quoted(current.name)));

    // Tags get no bothChanged rule either, so a tag changed differently on both sides is refused
    // as a whole.
    ListRules<TagType> tagRules;
    tagRules.conflict = [](const TagType &was, bool removedOnServer) {
        return QStringLiteral("The tag %1 %2.")
            .arg(quoted(was.name), whatHappened(removedOnServer));
    };
    result.merged.tags
        = mergeList(before.tags, mine.tags, current.tags, tagRules, result.conflicts);
    result.merged.pixelwise
        = mergeLayers(before.pixelwise, mine.pixelwise, current.pixelwise, result.conflicts);
    result.merged.geometric
        = mergeLayers(before.geometric, mine.geometric, current.geometric, result.conflicts);
    return result;
}

Utils::Expected<Sent, Error> send(const Configuration &before, const SettingsDialogResult &result,
                                  const QString &projectAddress,
                                  Network::AuthorizationProvider &provider)
{
    const Filesystem::Url address(projectAddress.toStdString());
    const auto description = Network::getProjectDescription(address, provider);
    if (!description)
        return makeError(Error::Code::Failed, description.error());
    // Read as a fresh project that nothing else sees.
    Project server(false, Project::Type::Dummy);
    // A description can be turned down in two ways, by a returned message or by an exception; both
    // end as Failed, before anything is merged or sent.
    try {
        if (auto refused = Project::fromJson(*description, server))
            return makeError(Error::Code::Failed, "Invalid server reply: " + *refused);
    } catch (const std::exception &e) {
        return makeError(Error::Code::Failed, std::string("Invalid server reply: ") + e.what());
    }
    const Configuration current = Configuration::of(server);
    const Merge merged = merge(before, Configuration::of(result), current);
    if (!merged.conflicts.empty())
        return makeError(Error::Code::Refused, conflictMessage(merged.conflicts).toStdString());

    // What the dialog does not edit goes back as the server holds it now.
    Project::Settings settings = server.settings();
    // Only the name comes from the merge; the path is set to the address because these settings
    // come from the scratch project.
    settings.name = merged.merged.name;
    settings.path = projectAddress;
    // Covers building the layers as well as the upload: a layer with two equal label values
    // throws.
    try {
        QJsonObject body
            = Project::toJson(settings, merged.merged.tags, merged.merged.pixelwiseLayers(),
                              merged.merged.geometricLayers());
        // Copied straight from the server's reply into the body; a value that is absent or not an
        // object is left out.
        const QJsonValue metaData = description->value(QLatin1String("meta_data"));
        if (metaData.isObject())
            body.insert(QLatin1String("meta_data"), metaData);
        Network::putProjectDescription(address, provider, body);
    } catch (const std::exception &e) {
        return makeError(Error::Code::Failed, e.what());
    }
    Sent sent;
    // Compares what the dialog started from with what the server held, so it is also true when the
    // server's change equals the user's own.
    sent.keptChangesOfOthers = !sameOnServer(before, current);
    if (sent.keptChangesOfOthers)
        QVX_LOG_INFO("", "The project settings had changed on the server; those changes were kept");
    return sent;
}

}  // namespace Quarvex::ServerSettingsChange
