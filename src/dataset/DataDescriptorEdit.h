#pragma once

#include "dataset/DataDescriptor.h"
#include "dataset/ProjectStorage.h"
#include "dataset/TagValue.h"

#include <Quarvex/Core/Error.h>

#include <QString>

#include <cstdint>

namespace Quarvex {

/// One edit of a record's name, comments, read-only flag or tag value, in the two halves that let
/// a server's request run on a worker: request() prepares the storage's request on the record's
/// thread, finish() hands its answer to the record back on that thread. The record's
/// requestNameChange(), requestCommentsChange(), requestReadOnlyChange() and requestTagChange()
/// are both halves run one after the other; the edit queues of pages and tools
/// (project/RecordEdits.h) send the request from their worker instead. A plain value: copy it
/// into the worker's answer.
class DataDescriptor::Edit
{
public:
    using Answer = Utils::Expected<ProjectStorage::RecordEdit, Error>;

    /// `field` is Name or Comments.
    static Edit text(ProjectStorage::RecordField field, QString text);
    static Edit readOnly(bool readonly);
    /// `index` is the tag's position in the project's tag system.
    static Edit tag(uint64_t index, TagValue value);

    /// The storage's request for the new value; empty when the edit needs none: an unchanged
    /// value, an empty name, a tag that is locked or not defined (the request* call answers
    /// these at once). `evenIfUnchanged` asks for a value the record still shows: an earlier
    /// edit to another value is on its way and the server has not announced it yet.
    ProjectStorage::RecordUpdate request(const DataDescriptor &record,
                                         bool evenIfUnchanged = false) const;
    /// The record's half, with the answer of the request: true as the request* call is true
    /// (the record changed and was announced, or the server announces the change); false when
    /// the storage refused it.
    bool finish(DataDescriptor &record, const Answer &stored) const;

private:
    Edit(ProjectStorage::RecordField field, QString text, bool flag, uint64_t index,
         TagValue value);

    ProjectStorage::RecordField m_field;
    QString m_text;
    bool m_flag = false;
    uint64_t m_index = 0;
    TagValue m_value{};
};

using DataDescriptorEdit = DataDescriptor::Edit;

}  // namespace Quarvex
