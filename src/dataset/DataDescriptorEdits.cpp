#include "dataset/DataDescriptor.h"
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
    const auto stored
        = project.storage().prepareRecordUpdate(project, datasetId, field, changedFields)(nullptr);
    if (!stored)
        return false;
    if (*stored == ProjectStorage::RecordEdit::Announced)
        return true;
    return std::nullopt;
}

QJsonArray groupingJson(const std::vector<std::string> &grouping)
{
    QJsonArray entries;
    for (const std::string &entry : grouping)
        entries.append(QString::fromStdString(entry));
    return entries;
}

}  // namespace

bool DataDescriptor::requestNameChange(const QString &name)
{
    if (name.isEmpty())
        return false;
    if (name == m_name)
        return true;
    return finishTextEdit(ProjectStorage::RecordField::Name, name,
                          textEditRequest(ProjectStorage::RecordField::Name, name)(nullptr));
}

bool DataDescriptor::requestCommentsChange(const QString &comments)
{
    if (comments == m_comments)
        return true;
    return finishTextEdit(
        ProjectStorage::RecordField::Comments, comments,
        textEditRequest(ProjectStorage::RecordField::Comments, comments)(nullptr));
}

ProjectStorage::RecordUpdate DataDescriptor::textEditRequest(ProjectStorage::RecordField field,
                                                             const QString &text,
                                                             bool evenIfUnchanged) const
{
    const bool name = field == ProjectStorage::RecordField::Name;
    if (name && text.isEmpty())
        return {};
    if (!evenIfUnchanged && text == (name ? m_name : m_comments))
        return {};
    return m_project.storage().prepareRecordUpdate(
        m_project, m_identifier, field,
        {{name ? QStringLiteral("name") : QStringLiteral("comments"), text}});
}

bool DataDescriptor::finishTextEdit(
    ProjectStorage::RecordField field, const QString &text,
    const Utils::Expected<ProjectStorage::RecordEdit, Error> &stored)
{
    if (!stored)
        return false;
    if (*stored == ProjectStorage::RecordEdit::Announced)
        return true;
    if (field == ProjectStorage::RecordField::Name) {
        m_name = text;
        m_project.renameLoadedImage(*this, text);
    } else {
        m_comments = text;
    }
    m_project.announcements().descriptorModified(this);
    return true;
}

bool DataDescriptor::requestReadOnlyChange(bool readonly)
{
    if (readonly == m_readonly)
        return true;
    return finishReadOnlyEdit(readonly, readOnlyEditRequest(readonly)(nullptr));
}

ProjectStorage::RecordUpdate DataDescriptor::readOnlyEditRequest(bool readonly,
                                                                 bool evenIfUnchanged) const
{
    if (!evenIfUnchanged && readonly == m_readonly)
        return {};
    return m_project.storage().prepareRecordUpdate(m_project, m_identifier,
                                                   ProjectStorage::RecordField::ReadOnly,
                                                   {{QStringLiteral("readonly"), readonly}});
}

bool DataDescriptor::finishReadOnlyEdit(
    bool readonly, const Utils::Expected<ProjectStorage::RecordEdit, Error> &stored)
{
    if (!stored)
        return false;
    if (*stored == ProjectStorage::RecordEdit::Announced)
        return true;
    if (readonly == m_readonly)
        return true;
    m_readonly = readonly;
    m_project.announcements().descriptorModified(this);
    return true;
}

bool DataDescriptor::requestTagChange(uint64_t index, TagValue value)
{
    const std::vector<TagType> &tagTypes = m_project.tagSystem().tagTypes();
    if (index >= tagTypes.size() || tagTypes[index].locked)
        return false;
    ProjectStorage::RecordUpdate request = tagEditRequest(index, value);
    // An unchanged value is neither stored nor announced.
    if (!request)
        return true;
    return finishTagEdit(index, std::move(value), request(nullptr));
}

ProjectStorage::RecordUpdate DataDescriptor::tagEditRequest(uint64_t index, const TagValue &value,
                                                            bool evenIfUnchanged) const
{
    const std::vector<TagType> &tagTypes = m_project.tagSystem().tagTypes();
    if (index >= tagTypes.size() || tagTypes[index].locked)
        return {};
    bool ok = false;
    const TagValue current = m_tags.getTag(index, &ok);
    // A NaN never equals, so it is always stored.
    if (!evenIfUnchanged && ok && TagValues::sameValue(tagTypes[index].kind, current, value))
        return {};
    QJsonObject tag = remoteTagValue(tagTypes[index], value);
    tag.insert(QStringLiteral("name"), tagTypes[index].name);
    return m_project.storage().prepareRecordUpdate(m_project, m_identifier,
                                                   ProjectStorage::RecordField::Tags,
                                                   {{QStringLiteral("tags"), QJsonArray{tag}}});
}

bool DataDescriptor::finishTagEdit(uint64_t index, TagValue value,
                                   const Utils::Expected<ProjectStorage::RecordEdit, Error> &stored)
{
    if (!stored)
        return false;
    if (*stored == ProjectStorage::RecordEdit::Announced)
        return true;
    if (!m_tags.setTag(index, std::move(value)))
        return false;
    m_project.announcements().descriptorModified(this);
    return true;
}

bool DataDescriptor::requestGroupingChange(const std::vector<std::string> &grouping)
{
    if (grouping == m_imageMetadata.grouping)
        return true;
    if (const auto answer
        = storeEdit(m_project, m_identifier, ProjectStorage::RecordField::Grouping,
                    {{QStringLiteral("meta_data"),
                      QJsonObject{{QStringLiteral("grouping"), groupingJson(grouping)}}}}))
        return *answer;
    m_imageMetadata.grouping = grouping;
    m_project.announcements().descriptorModified(this);
    return true;
}

void DataDescriptor::setDatasetLicenseId(const QString &licenseId)
{
    if (!licenseId.isEmpty() && !m_project.datasetLicenseSystem().doesLicenseIdExist(licenseId))
        return;
    if (licenseId == m_datasetLicenseId)
        return;
    m_datasetLicenseId = licenseId;
    m_project.announcements().descriptorModified(this);
}

void DataDescriptor::considerFrameAnnotated(uint64_t frame, bool annotated)
{
    if (frame >= m_consideredAnnotatedIfEmpty.size()
        || m_consideredAnnotatedIfEmpty[frame] == annotated)
        return;
    m_consideredAnnotatedIfEmpty[frame] = annotated;
    m_consideredAnnotated = annotated
                            || std::find(m_consideredAnnotatedIfEmpty.begin(),
                                         m_consideredAnnotatedIfEmpty.end(), true)
                                   != m_consideredAnnotatedIfEmpty.end();
    m_project.announcements().descriptorModified(this);
}

bool DataDescriptor::addRelatedData(RelatedData relatedData)
{
    const auto sameId = [&](const RelatedData &entry) { return entry.ID == relatedData.ID; };
    if (std::any_of(m_relatedData.begin(), m_relatedData.end(), sameId))
        return false;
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

const DataDescriptor::RelatedData *DataDescriptor::selectedRelatedData() const
{
    if (m_selectedRelatedDataIndex < 0
        || static_cast<size_t>(m_selectedRelatedDataIndex) >= m_relatedData.size())
        return nullptr;
    return &m_relatedData[static_cast<size_t>(m_selectedRelatedDataIndex)];
}

DataDescriptor *DataDescriptor::selectedRelatedDataDescriptor() const
{
    const RelatedData *selected = selectedRelatedData();
    return selected ? m_project.findDescriptorFromID(selected->ID) : nullptr;
}

void DataDescriptor::setSelectedRelatedDataIndex(int32_t index)
{
    if (index == m_selectedRelatedDataIndex)
        return;
    const auto last = static_cast<int32_t>(m_relatedData.size()) - 1;
    m_selectedRelatedDataIndex = std::min(index, last);
}

bool DataDescriptor::setSelectedRelatedDataMatrix(const Eigen::Matrix4d &toWorld)
{
    if (m_selectedRelatedDataIndex < 0
        || static_cast<size_t>(m_selectedRelatedDataIndex) >= m_relatedData.size())
        return false;
    RelatedData &entry = m_relatedData[static_cast<size_t>(m_selectedRelatedDataIndex)];
    if (entry.toWorld && *entry.toWorld == toWorld)
        return true;
    entry.toWorld = toWorld;
    m_project.announcements().descriptorModified(this);
    return true;
}

bool DataDescriptor::isRelatedDimensionCompatible() const
{
    const DataDescriptor *other = selectedRelatedDataDescriptor();
    if (!other)
        return false;
    const ImageMetadata &mine = m_imageMetadata;
    const ImageMetadata &theirs = other->m_imageMetadata;
    return (mine.slices == 1) == (theirs.slices == 1) && mine.topDown == theirs.topDown;
}

}  // namespace Quarvex
