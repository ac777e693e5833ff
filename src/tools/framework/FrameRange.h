#pragma once

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>

#include <QString>

#include <utility>
#include <vector>

namespace Quarvex {

/// To which frames of a multi-frame image an operation applies: this frame, this and the next
/// or previous ones, an explicit range, or all. The choice is an index into the modes offered,
/// stored as "frameSelection", so a stored index depends on what a tool offers. The record behind
/// the frame selector of the tool pages. GUI thread.
class FrameRange : public Configurable
{
public:
    /// The modes, as flags of what a tool offers.
    enum Option : int {
        ThisFrame = 1,
        PreviousFrames = 2,
        NextFrames = 4,
        ExplicitRange = 8,
        AllFrames = 16
    };

    /// Offers the modes of `options` in the order this, next, previous, range, all.
    explicit FrameRange(int options);

    /// Index into offered(); out of the list selects nothing.
    Parameter<int> mode{"frameSelection", 0, this};
    /// First and last frame of an explicit range, one-based (not stored).
    Parameter<int> from{"from", 1, nullptr};
    Parameter<int> to{"to", 1, nullptr};

    /// The offered modes' flags, in list order, and their texts.
    const std::vector<Option> &offered() const { return m_offered; }
    static QString text(Option option);
    /// Whether the current mode is the explicit range.
    bool explicitRange() const;

    /// Number of frames of the image; below 1 changes nothing. `from` and `to` stay within it.
    void setSize(int frames);
    /// The largest frame number `from` and `to` take (99 before setSize).
    int maximum() const { return m_maximum; }
    /// More than one frame.
    bool useful() const { return m_lastFrame > 0; }
    /// First and last frame (zero-based, inclusive) the mode covers around `frame`; (0, 0) when
    /// nothing is selected.
    std::pair<int, int> range(int frame) const;

    /// The user finished editing `from`: `to` rises to it when below.
    void fromFinished();
    /// The user finished editing `to`: `from` drops to it when above.
    void toFinished();

    /// setSize() changed maximum().
    Signal<> signalSizeChanged;

private:
    std::vector<Option> m_offered;
    int m_lastFrame = 0;
    int m_maximum = 99;
};

}  // namespace Quarvex
