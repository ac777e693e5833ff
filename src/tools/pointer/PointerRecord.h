#pragma once

#include "dataset/TagValue.h"
#include "tools/framework/FrameRange.h"

#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>

#include <QString>

#include <memory>

namespace Quarvex {

class DataDescriptor;
class DataSet;
class Project;
class RecordEdits;
struct ToolContext;

/// What the "Pointer" tool edits of the dataset's record: the marks of frames considered
/// annotated even when empty (the shown frame's and a range's), the comment and the tags. Owned
/// by the tool's logic. A server project's comment and tag edits are sent from a worker in the
/// order they were made; the record follows the server's announcement. GUI thread only.
class PointerRecord : public SignalReceiver
{
public:
    /// `context` is the tool's; it must outlive this object.
    explicit PointerRecord(const ToolContext &context);
    ~PointerRecord();
    PointerRecord(const PointerRecord &) = delete;
    PointerRecord &operator=(const PointerRecord &) = delete;

    /// The frames "Mark range ..." covers, stored as "frameSelection".
    FrameRange &frames() { return m_frames; }
    const FrameRange &frames() const { return m_frames; }
    /// The shown frame is considered annotated (the page's button); follows the record.
    Parameter<bool> frameAnnotated{"frameAnnotated", false, nullptr};
    /// "Apply only to frames that are not actually annotated" (not stored).
    Parameter<bool> onlyNotAnnotated{"onlyNotAnnotated", false, nullptr};

    /// Considers the frames of frames() around the shown one annotated or not; with
    /// onlyNotAnnotated, frames that hold annotations keep their mark.
    void markRange(bool annotated);
    void setComment(const QString &comment);
    void setTag(int index, TagValue value);
    /// The dataset's record may be edited (frame marks, comment, tags).
    bool editable() const;
    /// Why tags cannot be edited, or empty.
    QString tagsToolTip() const;
    /// The record of the dataset, or null.
    DataDescriptor *record() const;
    /// The shown frame's mark is read again from the record.
    void followRecord();

private:
    DataSet *dataSet() const;
    Project *project() const;

    const ToolContext &m_context;
    FrameRange m_frames{FrameRange::NextFrames | FrameRange::PreviousFrames
                        | FrameRange::ExplicitRange | FrameRange::AllFrames};
    bool m_following = false;
    /// The comment and tag edits sent to a server; the tool lives within its project.
    std::unique_ptr<RecordEdits> m_edits;
};

}  // namespace Quarvex
