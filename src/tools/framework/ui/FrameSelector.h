#pragma once

#include "tools/framework/FrameRange.h"

#include <Quarvex/Core/Flags.h>
#include <Quarvex/Core/Signal.h>

#include <QWidget>

#include <memory>
#include <utility>

class QComboBox;
class QSpinBox;

namespace Quarvex {

/// Lets the user say to which frames of a multi-frame image an operation applies: this frame,
/// this and the next or previous ones, an explicit range, or all. Shows and edits a FrameRange,
/// a tool's or its own. The mode index is the position in the offered list, so it depends on the
/// options. GUI thread only.
class FrameSelector : public QWidget, public SignalReceiver
{
    Q_OBJECT

public:
    enum class Options : int {
        ThisFrame = Quarvex::FrameRange::ThisFrame,
        PreviousFrames = Quarvex::FrameRange::PreviousFrames,
        NextFrames = Quarvex::FrameRange::NextFrames,
        FrameRange = Quarvex::FrameRange::ExplicitRange,
        AllFrames = Quarvex::FrameRange::AllFrames
    };

    /// With a range of its own.
    FrameSelector(Flags<Options> options, QWidget *parent);
    /// Bound to a tool's range, which must outlive the selector.
    FrameSelector(Quarvex::FrameRange &range, QWidget *parent);
    ~FrameSelector() override;

    /// Number of frames of the image; below 1 changes nothing.
    void setSize(int frames) { m_range->setSize(frames); }
    /// More than one frame.
    bool useful() const { return m_range->useful(); }
    /// First and last frame (zero-based, inclusive) that the mode covers around `frame`.
    std::pair<int, int> range(int frame) const { return m_range->range(frame); }
    /// Position in the offered list, -1 when nothing is selected.
    int mode() const;
    void setMode(int index) { m_range->mode = index; }

private:
    void build();

    std::unique_ptr<Quarvex::FrameRange> m_own;
    Quarvex::FrameRange *m_range = nullptr;
    QComboBox *m_modeBox = nullptr;
    QSpinBox *m_fromBox = nullptr;  ///< one-based
    QSpinBox *m_toBox = nullptr;    ///< one-based
    QWidget *m_rangeRow = nullptr;
};

QVX_DECLARE_FLAG_OPERATORS(FrameSelector::Options)

}  // namespace Quarvex
