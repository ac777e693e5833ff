#pragma once

#include "dataset/DataDescriptor.h"
#include "dataset/TagValue.h"

#include <QString>

#include <utility>
#include <vector>

namespace Quarvex {

/// What a project's import and merge set on a record they take in, besides the record's own
/// edits: an identifier kept from the record's origin, the path its data was imported from, its
/// data source, the description of the record it is copied from and tag values converted from
/// another tag list. Nothing here announces the record; the caller does once it is done.
class DataDescriptor::Intake
{
public:
    /// Only for records that are not in a project yet (imports keep identifiers of their
    /// origin); the caller keeps identifiers unique and safe as path parts.
    static void setIdentifier(DataDescriptor &record, const QString &identifier)
    {
        record.m_identifier = identifier;
    }
    /// Absolute path or web address of the data as imported.
    static void setOriginalDataPath(DataDescriptor &record, const QString &path)
    {
        record.m_originalDataPath = path;
    }
    /// Where the record's image is read from (a merge rebases a source on the project it joins).
    static void setDataSource(DataDescriptor &record, DataSource source)
    {
        record.m_dataSource = std::move(source);
    }
    /// Takes name, comments, viewer settings and region of interest of another record.
    static void copyDescription(DataDescriptor &record, const DataDescriptor &other)
    {
        record.m_name = other.m_name;
        record.m_comments = other.m_comments;
        record.m_viewerMetadata = other.m_viewerMetadata;
        record.m_roiLower = other.m_roiLower;
        record.m_roiUpper = other.m_roiUpper;
    }
    /// Replaces every tag value (tag-list conversions, copies between projects); false when the
    /// values did not change. Single edits go through requestTagChange.
    static bool setTagValues(DataDescriptor &record, std::vector<TagValue> values)
    {
        return record.m_tags.setValues(std::move(values));
    }
};

using DataDescriptorIntake = DataDescriptor::Intake;

}  // namespace Quarvex
