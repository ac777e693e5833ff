/*
 * Changes a record's editable fields and its links to related records, and announces what changed.
 * For name, comments, read-only flag and tag values, control runs from a prepared storage request
 * to its answer: a refusal leaves the record alone, Announced leaves it to the server's
 * announcement, and any other answer is written to the members here. Grouping takes the same path
 * in one call through storeEdit(). Licence, considered-annotated flags and related data go
 * straight to the members without a storage request. A related-data link is entered on both
 * records when the project finds the other one, and an index marks the selected entry.
 */
#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorEdit.h"
#include "dataset/DataDescriptorWriteBack.h"
#include "dataset/ProjectStorage.h"
#include "dataset/RemoteTagValue.h"
#include "dataset/TagSystem.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <optional>
#include <utility>

namespace Quarvex {

namespace {

/// Asks the storage to keep an edit of a record. Nothing when the record is to take the edit now;
/// otherwise the answer of the request: false when the edit was refused, true when the server
/// announces the change (the record is left as it is until then).
std::optional<bool> storeEdit(const ProjectContext &project, const QString &datasetId,
                              ProjectStorage::RecordField field, const QJsonObject &changedFields)
{
    // The request is prepared and run in one expression, so the calling thread waits for the
    // storage's answer.
    const auto stored
        = project.storage().prepareRecordUpdate(project, datasetId, field, changedFields)(nullptr);
    if (!stored)
        return false;
    if (*stored == ProjectStorage::RecordEdit::Announced)
        return true;
    // Neither refused nor left to the server: the caller has to write the member and announce it.
    return std::nullopt;
}

// Order and duplicates are kept, and an empty grouping gives an empty array, so clearing the
// grouping is sent as a value too.
QJsonArray groupingJson(const std::vector<std::string> &grouping)
{
    QJsonArray entries;
    for (const std::string &entry : grouping)
        entries.append(QString::fromStdString(entry));
    return entries;
}

}  // namespace

// The values of all edit kinds lie side by side and m_field says which one counts. The factories
// fill the others with neutral values, which request() and finish() do not read for that kind.
DataDescriptor::Edit::Edit(ProjectStorage::RecordField field, QString text, bool flag,
                           uint64_t index, TagValue value)
    : m_field(field)
    , m_text(std::move(text))
    , m_flag(flag)
    , m_index(index)
    , m_value(value)
{
}

// The field is not checked here: with ReadOnly the edit would carry the flag false and ignore the
// text.
DataDescriptor::Edit DataDescriptor::Edit::text(ProjectStorage::RecordField field, QString text)
{
    return Edit(field, std::move(text), false, 0, TagValue{});
}

DataDescriptor::Edit DataDescriptor::Edit::readOnly(bool readonly)
{
    return Edit(ProjectStorage::RecordField::ReadOnly, QString(), readonly, 0, TagValue{});
}

// The index is not checked here, as no record is at hand; request() tests it against the project's
// tag types.
DataDescriptor::Edit DataDescriptor::Edit::tag(uint64_t index, TagValue value)
{
    return Edit(ProjectStorage::RecordField::Tags, QString(), false, index, value);
}

// Builds a JSON object with just the changed field and has the storage turn it into a callable;
// the record itself stays as it is until finish(). The request* functions below rule out the cases
// that return empty here, or test the result before they call it.
ProjectStorage::RecordUpdate DataDescriptor::Edit::request(const DataDescriptor &record,
                                                           bool evenIfUnchanged) const
{
    const ProjectContext &project = record.m_project;
    QJsonObject changed;
    switch (m_field) {
    case ProjectStorage::RecordField::Name:
    case ProjectStorage::RecordField::Comments: {
        const bool name = m_field == ProjectStorage::RecordField::Name;
        // Only a name must not be empty; empty comments are a valid edit that clears the text.
        if (name && m_text.isEmpty())
            return {};
        // Example for evenIfUnchanged: the record shows "A", an edit to "B" is on its way, and the
        // user goes back to "A". Compared with the record this looks unchanged, yet it has to be
        // sent or "B" would win.
        if (!evenIfUnchanged && m_text == (name ? record.m_name : record.m_comments))
            return {};
        changed = {{name ? QStringLiteral("name") : QStringLiteral("comments"), m_text}};
        break;
    }
    case ProjectStorage::RecordField::ReadOnly:
        if (!evenIfUnchanged && m_flag == record.m_readonly)
            return {};
        changed = {{QStringLiteral("readonly"), m_flag}};
        break;
    case ProjectStorage::RecordField::Tags: {
        const std::vector<TagType> &tagTypes = project.tagSystem().tagTypes();
        // The bounds test comes first because the lock is read from the entry: with 3 tag types,
        // index 3 ends here. evenIfUnchanged does not lift either condition.
        if (m_index >= tagTypes.size() || tagTypes[m_index].locked)
            return {};
        bool ok = false;
        const TagValue current = record.m_tags.getTag(m_index, &ok);
        // A NaN never equals, so it is always stored.
        if (!evenIfUnchanged && ok
            && TagValues::sameValue(tagTypes[m_index].kind, current, m_value))
            return {};
        // Sent as an array with one named entry, so the record's other tags are not part of the
        // request.
        QJsonObject tag = remoteTagValue(tagTypes[m_index], m_value);
        tag.insert(QStringLiteral("name"), tagTypes[m_index].name);
        changed = {{QStringLiteral("tags"), QJsonArray{tag}}};
        break;
    }
    // Grouping has its own path through storeEdit(), so an edit with that field yields no request.
    default:
        return {};
    }
    return project.storage().prepareRecordUpdate(project, record.m_identifier, m_field, changed);
}

// Expects the record that the request was made for, since the edit keeps no reference to it. The
// switch writes the member, and one announcement after it serves all kinds of edit.
bool DataDescriptor::Edit::finish(DataDescriptor &record, const Answer &stored) const
{
    if (!stored)
        return false;
    if (*stored == ProjectStorage::RecordEdit::Announced)
        return true;
    switch (m_field) {
    case ProjectStorage::RecordField::Name:
        record.m_name = m_text;
        // A loaded image has a name of its own, so changing the member alone would leave it with
        // the old one.
        record.m_project.renameLoadedImage(record, m_text);
        break;
    case ProjectStorage::RecordField::Comments:
        record.m_comments = m_text;
        break;
    case ProjectStorage::RecordField::ReadOnly:
        // The flag may have taken this value while the request was under way; then there is
        // nothing left to announce.
        if (m_flag == record.m_readonly)
            return true;
        record.m_readonly = m_flag;
        break;
    case ProjectStorage::RecordField::Tags:
        if (!record.m_tags.setTag(m_index, m_value))
            return false;
        break;
    default:
        return false;
    }
    // Reached only after a member was written here. The Announced case returned earlier, so a
    // change is not announced from both sides.
    record.m_project.announcements().descriptorModified(&record);
    return true;
}

// request() returns empty both for an empty name and for an unchanged one, but here the first is a
// failure and the second a success, so the two are told apart beforehand.
bool DataDescriptor::requestNameChange(const QString &name)
{
    if (name.isEmpty())
        return false;
    if (name == m_name)
        return true;
    const Edit edit = Edit::text(ProjectStorage::RecordField::Name, name);
    return edit.finish(*this, edit.request(*this)(nullptr));
}

// The comparison up front rules out the one case in which request() has nothing to call for
// comments.
bool DataDescriptor::requestCommentsChange(const QString &comments)
{
    if (comments == m_comments)
        return true;
    const Edit edit = Edit::text(ProjectStorage::RecordField::Comments, comments);
    return edit.finish(*this, edit.request(*this)(nullptr));
}

bool DataDescriptor::requestReadOnlyChange(bool readonly)
{
    if (readonly == m_readonly)
        return true;
    const Edit edit = Edit::readOnly(readonly);
    return edit.finish(*this, edit.request(*this)(nullptr));
}

// A missing or locked tag fails first, so an empty request afterwards can only mean an unchanged
// value. That comparison is left to request(), as it depends on the tag's kind.
bool DataDescriptor::requestTagChange(uint64_t index, TagValue value)
{
    const std::vector<TagType> &tagTypes = m_project.tagSystem().tagTypes();
    if (index >= tagTypes.size() || tagTypes[index].locked)
        return false;
    const Edit edit = Edit::tag(index, value);
    ProjectStorage::RecordUpdate request = edit.request(*this);
    // An unchanged value is neither stored nor announced.
    if (!request)
        return true;
    return edit.finish(*this, request(nullptr));
}

// Order counts in the comparison: {"a", "b"} against {"b", "a"} is a change.
bool DataDescriptor::requestGroupingChange(const std::vector<std::string> &grouping)
{
    if (grouping == m_imageMetadata.grouping)
        return true;
    // The condition asks whether there is an answer, not what it says: an optional holding false
    // enters the branch too and returns the refusal.
    if (const auto answer
        = storeEdit(m_project, m_identifier, ProjectStorage::RecordField::Grouping,
                    {{QStringLiteral("meta_data"),
                      QJsonObject{{QStringLiteral("grouping"), groupingJson(grouping)}}}}))
        return *answer;
    m_imageMetadata.grouping = grouping;
    m_project.announcements().descriptorModified(this);
    return true;
}

// An empty id clears the licence without a lookup. An id that the licence system does not know
// leaves the old one in place, and the caller is not told.
void DataDescriptor::setDatasetLicenseId(const QString &licenseId)
{
    if (!licenseId.isEmpty() && !m_project.datasetLicenseSystem().doesLicenseIdExist(licenseId))
        return;
    if (licenseId == m_datasetLicenseId)
        return;
    m_datasetLicenseId = licenseId;
    m_project.announcements().descriptorModified(this);
}

// A frame past the end is ignored, not appended; WriteBack::fitConsideredAnnotatedToFrames()
// brings the flags to the number of frames.
void DataDescriptor::considerFrameAnnotated(uint64_t frame, bool annotated)
{
    if (frame >= m_consideredAnnotatedIfEmpty.size()
        || m_consideredAnnotatedIfEmpty[frame] == annotated)
        return;
    m_consideredAnnotatedIfEmpty[frame] = annotated;
    // True when at least one frame's flag is. Setting a flag settles that at once, clearing one
    // needs the search: {true, true} stays true when frame 0 is cleared and turns false when frame
    // 1 follows.
    m_consideredAnnotated = annotated
                            || std::find(m_consideredAnnotatedIfEmpty.begin(),
                                         m_consideredAnnotatedIfEmpty.end(), true)
                                   != m_consideredAnnotatedIfEmpty.end();
    m_project.announcements().descriptorModified(this);
}

// An ID that the project does not find is still listed on this record, just without a link back.
// The link back starts with no matrix.
bool DataDescriptor::addRelatedData(RelatedData relatedData)
{
    const auto sameId = [&](const RelatedData &entry) { return entry.ID == relatedData.ID; };
    if (std::any_of(m_relatedData.begin(), m_relatedData.end(), sameId))
        return false;
    // Done before the move below, after which the ID can no longer be relied on.
    if (DataDescriptor *other = m_project.findDescriptorFromID(relatedData.ID))
        other->m_relatedData.push_back(RelatedData{m_identifier, std::nullopt});
    m_relatedData.push_back(std::move(relatedData));
    signalRelatedDataChanged.emitSignal();
    return true;
}

bool DataDescriptor::removeRelatedData(const QString &identifier)
{
    const auto found
        = std::find_if(m_relatedData.begin(), m_relatedData.end(),
                       [&](const RelatedData &entry) { return entry.ID == identifier; });
    if (found == m_relatedData.end())
        return false;
    // Without the reset, the index would name the entry that moves into the gap.
    if (std::distance(m_relatedData.begin(), found) == m_selectedRelatedDataIndex) {
        m_selectedRelatedDataIndex = -1;
        m_project.unloadRelatedImage();
    }
    m_relatedData.erase(found);
    if (DataDescriptor *other = m_project.findDescriptorFromID(identifier)) {
        auto &list = other->m_relatedData;
        list.erase(
            std::remove_if(list.begin(), list.end(),
                           [&](const RelatedData &entry) { return entry.ID == m_identifier; }),
            list.end());
    }
    signalRelatedDataChanged.emitSignal();
    // Only a related image still loaded goes; a selected entry's image went above already.
    if (m_project.relatedImageLoaded())
        m_project.unloadRelatedImage();
    return true;
}

// The index is tested on each call because the list can shrink after it was set. The pointer leads
// into m_relatedData, so adding or removing an entry can make it stale.
const DataDescriptor::RelatedData *DataDescriptor::selectedRelatedData() const
{
    if (m_selectedRelatedDataIndex < 0
        || static_cast<size_t>(m_selectedRelatedDataIndex) >= m_relatedData.size())
        return nullptr;
    return &m_relatedData[static_cast<size_t>(m_selectedRelatedDataIndex)];
}

// Null means either that nothing is selected or that the project does not find the selected ID.
DataDescriptor *DataDescriptor::selectedRelatedDataDescriptor() const
{
    const RelatedData *selected = selectedRelatedData();
    return selected ? m_project.findDescriptorFromID(selected->ID) : nullptr;
}

void DataDescriptor::setSelectedRelatedDataIndex(int32_t index)
{
    if (index == m_selectedRelatedDataIndex)
        return;
    // The cast comes before the subtraction, so an empty list gives -1 and no unsigned
    // wrap-around. With 3 entries an index of 7 becomes 2; a negative index passes as it is and
    // counts as no selection.
    const auto last = static_cast<int32_t>(m_relatedData.size()) - 1;
    m_selectedRelatedDataIndex = std::min(index, last);
}

// Sets the matrix on this record's entry only; the other record's link back is not touched. False
// means that there is no valid selection.
bool DataDescriptor::WriteBack::setSelectedRelatedDataMatrix(const Eigen::Matrix4d &toWorld)
{
    DataDescriptor &record = m_record;
    if (record.m_selectedRelatedDataIndex < 0
        || static_cast<size_t>(record.m_selectedRelatedDataIndex) >= record.m_relatedData.size())
        return false;
    RelatedData &entry
        = record.m_relatedData[static_cast<size_t>(record.m_selectedRelatedDataIndex)];
    // The comparison is exact, so a matrix that differs by rounding alone is stored and announced.
    if (entry.toWorld && *entry.toWorld == toWorld)
        return true;
    entry.toWorld = toWorld;
    record.m_project.announcements().descriptorModified(&record);
    return true;
}

bool DataDescriptor::isRelatedDimensionCompatible() const
{
    const DataDescriptor *other = selectedRelatedDataDescriptor();
    if (!other)
        return false;
    const ImageMetadata &mine = m_imageMetadata;
    const ImageMetadata &theirs = other->m_imageMetadata;
    // Only single slice or not is compared, not the number of slices: 40 and 120 pass, 1 and 40 do
    // not.
    return (mine.slices == 1) == (theirs.slices == 1) && mine.topDown == theirs.topDown;
}

}  // namespace Quarvex
