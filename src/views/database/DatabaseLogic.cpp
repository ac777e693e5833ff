/*
 * Works out what a dataset list shows and offers from the descriptors and the project passed in:
 * sort order, group tree, texts, menu entries and preview rows. The functions change no dataset;
 * the one thing that lives on between calls is the key cache shared by the copies of a comparator.
 * Grouping keeps the order of its input, so datasets sorted with datasetComparator first stay
 * sorted inside their groups. Descriptors are borrowed pointers and must outlive the comparators
 * and trees that refer to them.
 */
#include "views/database/DatabaseLogic.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "project/Project.h"

#include <Quarvex/Data/Modality.h>

#include <QCollator>
#include <QDateTime>
#include <QObject>

#include <algorithm>
#include <unordered_map>

namespace Quarvex {

// In the same order as the cases in datasetComparator's switch. Tag modes, from kFirstTagSortMode
// on, are not in this list.
std::vector<QString> fixedSortModeNames()
{
    return {QObject::tr("Name"),        QObject::tr("Data Path"),
            QObject::tr("Import Time"), QObject::tr("Latest Edit Time"),
            QObject::tr("Image Size"),  QObject::tr("Max Spacing"),
            QObject::tr("Frames"),      QObject::tr("Patient Name")};
}

namespace {

// The slice distance counts only when there are several slices: a spacing of 0.5, 0.7 and 5 gives
// 0.7 for a single slice but 5 for a stack of 40.
double maxSpacing(const ImageMetadata &metadata)
{
    double result = std::max(metadata.spacing.x(), metadata.spacing.y());
    if (metadata.slices != 1)
        result = std::max(result, metadata.spacing.z());
    return result;
}

// Each factor is widened before multiplying, as 2048 x 2048 x 1024 is already 2^32 and overflows
// 32 bits. The number of frames is not part of the product.
uint64_t voxelCount(const ImageMetadata &metadata)
{
    return uint64_t(int64_t(metadata.width) * int64_t(metadata.height) * int64_t(metadata.slices));
}

/// The collation keys of the texts a comparator sorts by, each made once per dataset and text:
/// comparing two keys costs a small part of collating the two texts, and sorting n datasets
/// collates each text about log n times. A dataset whose text changed gets a new key. Used by
/// one thread at a time, as the collator it holds.
class CollationKeys
{
public:
    explicit CollationKeys(const QLocale &locale)
        : m_collator(locale)
    {
        // Digits compare as numbers, so "scan2" comes before "scan10".
        m_collator.setNumericMode(true);
        m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    }

    /// Negative, zero or positive as collating the two texts says.
    int compare(const DataDescriptor *a, const QString &textOfA, const DataDescriptor *b,
                const QString &textOfB)
    {
        // The second keyOf may insert and rehash while the reference from the first is still in
        // use. That works because an unordered_map keeps references to its elements valid through
        // a rehash; a container that moves its elements would break it.
        return keyOf(a, textOfA).compare(keyOf(b, textOfB));
    }

private:
    const QCollatorSortKey &keyOf(const DataDescriptor *descriptor, const QString &text)
    {
        const auto found = m_keys.find(descriptor);
        if (found != m_keys.end()) {
            if (found->second.first == text)
                return found->second.second;
            // The outdated entry has to go first, because emplace leaves the value of an existing
            // key as it is.
            m_keys.erase(found);
        }
        return m_keys.emplace(descriptor, std::make_pair(text, m_collator.sortKey(text)))
            .first->second.second;
    }

    QCollator m_collator;
    std::unordered_map<const DataDescriptor *, std::pair<QString, QCollatorSortKey>> m_keys;
};

}  // namespace

ProjectSortFilter::Comparator datasetComparator(const std::vector<TagType> &tagTypes, int mode,
                                                bool reverse)
{
    // The "C" locale collates by code points and knows no numeric mode; names with numbers
    // still sort as people read them.
    const QLocale locale
        = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
    // Standard algorithms copy their comparator freely; through the shared pointer all copies fill
    // and use one cache.
    auto keys = std::make_shared<CollationKeys>(locale);
    std::optional<TagType::Kind> tagKind;
    // Mode kFirstTagSortMode + 2 selects tagTypes[2]. An index past the end leaves the kind unset,
    // and the comparator then treats all datasets as equal. Kind and index are captured by value,
    // so the vector need not outlive this call.
    if (mode >= kFirstTagSortMode && std::size_t(mode - kFirstTagSortMode) < tagTypes.size())
        tagKind = tagTypes[std::size_t(mode - kFirstTagSortMode)].kind;
    const std::size_t tag = mode >= kFirstTagSortMode ? std::size_t(mode - kFirstTagSortMode) : 0;

    return [keys, mode, reverse, tagKind, tag](const DataDescriptor *a, const DataDescriptor *b) {
        // Reversing swaps the arguments instead of negating the result: a negated "less" would be
        // true for equal datasets, which breaks the strict weak ordering that std::sort requires.
        if (reverse)
            std::swap(a, b);
        switch (mode) {
        case SortByName:
            return keys->compare(a, a->name(), b, b->name()) < 0;
        case SortByDataPath:
            return keys->compare(a, a->originalDataPath(), b, b->originalDataPath()) < 0;
        case SortByImportTime:
            return a->importTime() < b->importTime();
        case SortByLatestEditTime:
            return a->latestEditTime() < b->latestEditTime();
        case SortByImageSize:
            return voxelCount(a->imageMetadata()) < voxelCount(b->imageMetadata());
        case SortByMaxSpacing:
            return maxSpacing(a->imageMetadata()) < maxSpacing(b->imageMetadata());
        case SortByFrames:
            return a->imageMetadata().images < b->imageMetadata().images;
        case SortByPatientName:
            return keys->compare(a, QString::fromStdString(a->imageMetadata().patientName), b,
                                 QString::fromStdString(b->imageMetadata().patientName))
                   < 0;
        default:
            break;
        }
        if (!tagKind)
            return false;
        const std::vector<TagValue> &va = a->tags().values();
        const std::vector<TagValue> &vb = b->tags().values();
        if (tag >= va.size() || tag >= vb.size())
            return false;
        // Tags sort the other way round from the fixed modes: without reverse, set flags, higher
        // enum values and larger numbers come first.
        switch (*tagKind) {
        case TagType::Bool:
            return va[tag].asBool() && !vb[tag].asBool();
        case TagType::Enum:
            return va[tag].asEnum() > vb[tag].asEnum();
        case TagType::Float:
            return va[tag].asFloat() > vb[tag].asFloat();
        }
        return false;
    };
}

// Shows the part after the first "|||", trimmed, and falls back to the part before it. "7||| Chest
// " gives "Chest", "7|||" gives "7", and "|||" gives "<Unnamed>". Text without a separator is
// shown unchanged.
QString groupDisplayName(const std::string &raw)
{
    const QString value = QString::fromStdString(raw);
    const int separator = value.indexOf(QLatin1String("|||"));
    QString result = value;
    if (separator >= 0) {
        result = value.mid(separator + 3).trimmed();
        if (result.isEmpty())
            result = value.left(separator);
    }
    if (result.isEmpty())
        result = QStringLiteral("<Unnamed>");
    return result;
}

namespace {

// Builds one level of the tree and calls itself for the members of each group. Past the last
// hierarchy level, or below the deepest level asked for, it returns a single leaf with all the
// datasets it was given. Groups appear in the order in which their first dataset occurs.
std::vector<std::shared_ptr<GalleryGrouping::INode>>
sections(const std::vector<DataDescriptor *> &datasets, const std::vector<std::string> &hierarchy,
         std::size_t level, int deepest)
{
    std::vector<std::shared_ptr<GalleryGrouping::INode>> result;
    if (level >= hierarchy.size() || int(level) > deepest) {
        auto leaf = std::make_shared<GalleryGrouping::Leaf<DataDescriptor>>();
        leaf->elements = datasets;
        result.push_back(std::move(leaf));
        return result;
    }
    // An object with static lifetime lets the reference below bind to either choice without
    // copying the string. Datasets that lack this level all share one group.
    static const std::string empty;
    // Maps a raw value to its position in the vector, which keeps the order. The vector points at
    // the map's keys, whose addresses survive a rehash, so the map must live as long as the groups
    // are read.
    std::unordered_map<std::string, std::size_t> index;
    std::vector<std::pair<const std::string *, std::vector<DataDescriptor *>>> groups;
    for (DataDescriptor *descriptor : datasets) {
        const std::vector<std::string> &grouping = descriptor->imageMetadata().grouping;
        const std::string &value = level < grouping.size() ? grouping[level] : empty;
        // The size before the append is the position the new group will get.
        auto [it, inserted] = index.try_emplace(value, groups.size());
        if (inserted)
            groups.emplace_back(&it->first, std::vector<DataDescriptor *>{});
        groups[it->second].second.push_back(descriptor);
    }
    for (auto &[value, members] : groups) {
        // Groups are told apart by the raw value and only labelled with the display name, so
        // "1|||Chest" and "2|||Chest" remain two nodes, both called "Chest".
        auto node = std::make_shared<GalleryGrouping::Node>();
        node->name = groupDisplayName(*value).toStdString();
        node->children = sections(members, hierarchy, level + 1, deepest);
        result.push_back(std::move(node));
    }
    return result;
}

}  // namespace

GalleryGrouping::Node groupDatasets(const std::vector<DataDescriptor *> &datasets,
                                    const std::vector<std::string> &hierarchy, int groupIndex)
{
    GalleryGrouping::Node root;
    // groupIndex is the number of levels to group by. 0 makes the deepest level -1, which puts
    // everything into one leaf; 2 groups by levels 0 and 1. With no datasets, grouping yields a
    // root without children, while 0 still yields one empty leaf.
    root.children = sections(datasets, hierarchy, 0, groupIndex - 1);
    return root;
}

QString datasetCountText(std::size_t shown, std::size_t total)
{
    if (shown == total)
        return QObject::tr("%1 datasets").arg(shown);
    return QObject::tr("%1/%2 datasets").arg(shown).arg(total);
}

// Replaces the shown count by as many eights as the total has digits, since a shown count has no
// more digits than that. A total of 1234 gives "8888/1234 datasets", which can be measured to
// reserve room for the label.
QString widestDatasetCountText(std::size_t total)
{
    return QObject::tr("%1/%2 datasets")
        .arg(QString(QString::number(total).size(), QLatin1Char('8')))
        .arg(total);
}

QString dataListText(const std::vector<DataDescriptor *> &datasets)
{
    QStringList lines;
    if (!datasets.empty()) {
        QString header = QStringLiteral("Data");
        if (datasets.front()->pixelwise())
            header += QStringLiteral(";Segmentation");
        if (datasets.front()->geometricAnnotations())
            header += QStringLiteral(";GeometricAnnotations");
        lines << header;
    } else {
        lines << QStringLiteral("Data");
    }
    for (const DataDescriptor *descriptor : datasets) {
        const Filesystem::Url url = descriptor->absoluteDataSourcePath();
        QString line = QString::fromStdString(url.isLocalFile() ? url.toLocalFile() : url.string());
        if (const DataDescriptor::PixelwiseData *labels = descriptor->pixelwise())
            line += QLatin1Char(';') + labels->dataPath();
        if (const DataDescriptor::GeometricAnnotationData *marks
            = descriptor->geometricAnnotations())
            line += QLatin1Char(';') + marks->dataPath();
        lines << line;
    }
    // Joining puts no line break after the last row; an empty list gives the heading alone.
    return lines.join(QLatin1Char('\n'));
}

// The "has" flags depend on the project alone, the others mostly on the selection. Neither group
// checks the other: showReleaseLock can be true in a local project, where hasReleaseLock is false.
DatasetMenuState datasetMenuState(const Project &project,
                                  const std::vector<DataDescriptor *> &selection,
                                  const DataDescriptor *loaded)
{
    DatasetMenuState state;
    const bool remote = project.type() == Project::Type::Remote;
    const bool readOnly = project.isReadOnly();
    const Project::Permissions &permissions = project.permissions();
    const bool hasTags = !project.tagSystem().tagTypes().empty();
    state.hasReleaseLock = remote;
    state.hasCopyShareLink = remote;
    state.hasOpenInHost = !readOnly;
    state.hasTagEntries = hasTags && !readOnly && permissions.canEditData;
    state.hasSameTags = hasTags;
    state.hasSetLicense = project.datasetLicenseSystem().hasLicenses();
    state.hasReadOnly = permissions.canEditConfig;
    state.hasMakeLocal = !readOnly;
    state.hasDelete = !readOnly;

    const bool one = selection.size() == 1;
    state.menuEnabled = !selection.empty();
    state.showSingleActions = one;
    state.showReleaseLock = one && selection.front()->lockedByOtherUser();
    state.showSameTags = one && !selection.front()->areTagValuesDefault();
    // One dataset that the project does not own is enough to show the entry.
    state.showMakeLocal = std::any_of(selection.begin(), selection.end(), [&](DataDescriptor *d) {
        return !d->dataSource().isOwnedByProject(remote);
    });
    const bool anyReadOnly = std::any_of(selection.begin(), selection.end(),
                                         [](DataDescriptor *d) { return d->readonly(); });
    // True for an empty selection as well, which therefore ends up with deletion disabled.
    const bool allReadOnly = std::all_of(selection.begin(), selection.end(),
                                         [](DataDescriptor *d) { return d->readonly(); });
    state.showTagEntries = !anyReadOnly;
    // The missing permission is tested first, so its message wins over the read-only one. A mixed
    // selection stays deletable: with one read-only dataset out of three, deletion is enabled and
    // deletableDatasets returns the other two.
    if (!permissions.canDeleteData) {
        state.deleteToolTip
            = QObject::tr("You don't have the permission to delete datasets from this project.");
    } else if (allReadOnly) {
        state.deleteToolTip = QObject::tr("Read-only datasets cannot be deleted.");
    } else {
        state.deleteEnabled = true;
    }
    // The export entries need a single dataset, an active index in the project and data in the
    // dataset itself; for any other selection the flags keep their defaults.
    if (one) {
        const DataDescriptor::PixelwiseData *labels = selection.front()->pixelwise();
        state.showExportSegmentation
            = project.activePixelwiseIndex() && labels && labels->hasData();
        const DataDescriptor::GeometricAnnotationData *marks
            = selection.front()->geometricAnnotations();
        state.showExportAnnotations
            = project.activeGeometricAnnotationsIndex() && marks && marks->hasData();
    }
    // The check for an empty selection matters: all_of and none_of are true for an empty range, so
    // both related-data entries would show.
    if (loaded && !selection.empty()) {
        const auto isRelated = [loaded](const DataDescriptor *d) {
            for (const DataDescriptor::RelatedData &entry : loaded->relatedData())
                if (entry.ID == d->identifier())
                    return true;
            return false;
        };
        const bool loadedSelected
            = std::find(selection.begin(), selection.end(), loaded) != selection.end();
        const bool volume = loaded->imageMetadata().slices > 1;
        // A loaded volume accepts only datasets with several slices, a flat image only those with
        // exactly one.
        const bool sameDimensionality
            = std::all_of(selection.begin(), selection.end(), [volume](DataDescriptor *d) {
                  return volume ? d->imageMetadata().slices > 1 : d->imageMetadata().slices == 1;
              });
        // Adding needs a selection with no related dataset, removing one with related datasets
        // only. If one of three is related, neither entry shows. Removing does not ask for the
        // same dimensionality.
        state.showAddRelated = !loadedSelected && sameDimensionality
                               && std::none_of(selection.begin(), selection.end(), isRelated);
        state.showRemoveRelated
            = !loadedSelected && std::all_of(selection.begin(), selection.end(), isRelated);
    }
    return state;
}

// Keeps the order of the selection; the result is empty when everything in it is read-only.
std::vector<DataDescriptor *> deletableDatasets(const std::vector<DataDescriptor *> &selection)
{
    std::vector<DataDescriptor *> result;
    std::copy_if(selection.begin(), selection.end(), std::back_inserter(result),
                 [](DataDescriptor *d) { return !d->readonly(); });
    return result;
}

// The sentence for local projects brings its own line break, so leaving it out leaves no gap in
// the text.
QString deleteQuestionText(std::size_t count, bool localProject)
{
    return QObject::tr("You are about to remove <b>%1</b> dataset%2 from this project.<br>Their "
                       "tags and annotation data will be deleted.<br>%3<b>This cannot be "
                       "undone.</b> Do you want to proceed?")
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"))
        .arg(localProject ? QObject::tr("The original data will not be affected.<br>") : QString());
}

// The second placeholder carries both plural and verb: 1 gives "1 dataset has been copied", 3
// gives "3 datasets have been copied". The line break appears only when both parts do, and two
// zeros give an empty text.
QString copySummaryText(std::size_t copied, std::size_t failed)
{
    QString text;
    if (copied > 0)
        text = QObject::tr("%1 dataset%2 been copied into the project.")
                   .arg(copied)
                   .arg(copied == 1 ? QStringLiteral(" has") : QStringLiteral("s have"));
    if (failed > 0) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QObject::tr("%1 dataset%2 could not be copied into the project.")
                    .arg(failed)
                    .arg(failed == 1 ? QString() : QStringLiteral("s"));
    }
    return text;
}

QString modalityName(int modality)
{
    // The names are the platform's modality table; the page shows "N/A" where it has none.
    if (modality == int(Modality::NA))
        return QObject::tr("N/A");
    if (modality < int(Modality::NA) || modality > int(Modality::Label))
        return QStringLiteral("FIXME");
    // The cast is reached only by numbers from NA to Label, as the checks above return for the
    // rest.
    return QObject::tr(modalityString(Modality(modality)).c_str());
}

// Import time, channels and modality are always listed; the other rows appear only when the
// descriptor has something to say.
std::vector<std::pair<QString, QString>> previewInfoRows(const DataDescriptor &descriptor)
{
    std::vector<std::pair<QString, QString>> rows;
    const ImageMetadata &m = descriptor.imageMetadata();
    const bool remote = descriptor.project().isRemoteProject();
    // The path is the same in both cases; only its label tells whether the project owns the data.
    if (!descriptor.originalDataPath().isEmpty())
        rows.emplace_back(descriptor.dataSource().isOwnedByProject(remote)
                              ? QObject::tr("Original path")
                              : QObject::tr("Path"),
                          descriptor.originalDataPath());
    if (!m.patientName.empty())
        rows.emplace_back(QObject::tr("Patient Name"), QString::fromStdString(m.patientName));
    const auto time = [](uint64_t ms) {
        return QDateTime::fromMSecsSinceEpoch(qint64(ms)).toString("yyyy-MM-dd HH:mm:ss");
    };
    rows.emplace_back(QObject::tr("Import Time"), time(descriptor.importTime()));
    // A dataset not edited since its import would otherwise show the same time twice.
    if (descriptor.latestEditTime() > descriptor.importTime())
        rows.emplace_back(QObject::tr("Latest Edit Time"), time(descriptor.latestEditTime()));
    // Fewer than two slices count as a flat image: "512 x 512" against "512 x 512 x 40".
    if (m.width != 0 && m.height != 0)
        rows.emplace_back(QObject::tr("Dimensions"),
                          m.slices < 2
                              ? QString("%1 x %2").arg(m.width).arg(m.height)
                              : QString("%1 x %2 x %3").arg(m.width).arg(m.height).arg(m.slices));
    if (m.images != 1)
        rows.emplace_back(QObject::tr("Frames"), QString("%1").arg(m.images));
    rows.emplace_back(QObject::tr("Channels"), QString("%1").arg(m.channels));
    const Eigen::Vector3d &s = m.spacing;
    // Three zeros are taken as no spacing given, and the row is left out.
    if (!(s.x() == 0.0 && s.y() == 0.0 && s.z() == 0.0)) {
        QString spacing;
        // Equal values collapse into one: a flat image with 0.5 and 0.5 shows "0.5mm". A volume
        // needs all three equal, so 0.5, 0.5 and 2 are written out in full. For flat images the z
        // value is ignored.
        if (m.slices < 2)
            spacing = s.x() == s.y() ? QString("%1mm").arg(s.x())
                                     : QString("%1mm, %2mm").arg(s.x()).arg(s.y());
        else
            spacing = (s.x() == s.y() && s.y() == s.z())
                          ? QString("%1mm").arg(s.x())
                          : QString("%1mm, %2mm, %3mm").arg(s.x()).arg(s.y()).arg(s.z());
        rows.emplace_back(QObject::tr("Spacing"), spacing);
    }
    rows.emplace_back(QObject::tr("Modality"), modalityName(m.modality));
    return rows;
}

}  // namespace Quarvex
