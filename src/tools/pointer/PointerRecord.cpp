/*
 * Reads and writes the marks, comment and tags of the current dataset's record. The dataset and
 * project are looked up in the tool's context at each call, so a change of dataset needs no new
 * object. frameAnnotated works both ways: followRecord() fills it from the record, and a change
 * from elsewhere is written back for the shown frame.
 */
#include "tools/pointer/PointerRecord.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "project/Project.h"
#include "project/RecordEdits.h"
#include "tools/framework/ToolContext.h"
#include "tools/pointer/PointerRules.h"

namespace Quarvex {

PointerRecord::PointerRecord(const ToolContext &context)
    : m_context(context)
    , m_edits(std::make_unique<RecordEdits>())
{
    // While m_following is set the value comes from the record itself, and writing it back would
    // turn a mere display update into an edit.
    frameAnnotated.signalValueChanged.connect(this, [this] {
        if (!m_following && record())
            record()->considerFrameAnnotated(uint64_t(Pointer::focusFrame(dataSet())),
                                             frameAnnotated);
    });
}

PointerRecord::~PointerRecord()
{
    disconnectAll();
}

DataSet *PointerRecord::dataSet() const
{
    return m_context.dataSet;
}

Project *PointerRecord::project() const
{
    return m_context.project;
}

DataDescriptor *PointerRecord::record() const
{
    return dataSet() ? &dataSet()->descriptor() : nullptr;
}

void PointerRecord::followRecord()
{
    m_following = true;
    frameAnnotated
        = record() && record()->isConsideredAnnotated(std::size_t(Pointer::focusFrame(dataSet())));
    m_following = false;
}

bool PointerRecord::editable() const
{
    return dataSet() && dataSet()->isEditable();
}

QString PointerRecord::tagsToolTip() const
{
    if (!project())
        return {};
    if (project()->isReadOnly())
        return QStringLiteral("Tags cannot be changed when the project is read-only");
    if (!project()->permissions().canEditData)
        return QStringLiteral("You do not have the permission to edit tags");
    return {};
}

void PointerRecord::markRange(bool annotated)
{
    if (!dataSet())
        return;
    const auto [first, last] = m_frames.range(Pointer::focusFrame(dataSet()));
    // Both ends are included: a range of 3 to 5 marks frames 3, 4 and 5.
    for (int frame = first; frame <= last; ++frame) {
        if (onlyNotAnnotated && dataSet()->hasData(std::size_t(frame)))
            continue;
        dataSet()->descriptor().considerFrameAnnotated(uint64_t(frame), annotated);
    }
}

void PointerRecord::setComment(const QString &comment)
{
    if (record())
        m_edits->setComments(*record(), comment);
}

void PointerRecord::setTag(int index, TagValue value)
{
    // A negative index must be stopped before the cast, which would turn -1 into the largest
    // 64-bit number.
    if (record() && index >= 0)
        m_edits->setTag(*record(), uint64_t(index), std::move(value));
}

}  // namespace Quarvex
