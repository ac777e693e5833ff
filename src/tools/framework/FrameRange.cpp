/*
 * Translates the selected mode into a zero-based, inclusive frame span. The constructor fixes the
 * list that `mode` indexes, setSize() supplies the frame count, and range() combines both with the
 * current frame.
 */
#include "tools/framework/FrameRange.h"

#include <algorithm>

namespace Quarvex {

FrameRange::FrameRange(int options)
{
    // The list order differs from the flag order.
    for (const Option option : {ThisFrame, NextFrames, PreviousFrames, ExplicitRange, AllFrames})
        if (options & option)
            m_offered.push_back(option);
}

QString FrameRange::text(Option option)
{
    switch (option) {
    case ThisFrame:
        return QStringLiteral("Only this frame");
    case PreviousFrames:
        return QStringLiteral("This frame and the previous ones");
    case NextFrames:
        return QStringLiteral("This frame and the next ones");
    case ExplicitRange:
        return QStringLiteral("A range of frames");
    case AllFrames:
        return QStringLiteral("All frames");
    }
    return {};
}

bool FrameRange::explicitRange() const
{
    // The bounds are tested first because `mode` is a stored value and may not fit this tool's
    // list.
    return mode >= 0 && mode < int(m_offered.size())
           && m_offered[std::size_t(mode)] == ExplicitRange;
}

void FrameRange::setSize(int frames)
{
    // Also keeps the clamps below valid, whose upper bound must not fall under 1.
    if (frames < 1)
        return;
    // Zero-based here, one-based below: 20 frames give 19 and 20.
    m_lastFrame = frames - 1;
    m_maximum = frames;
    from = std::clamp(from.value(), 1, m_maximum);
    to = std::clamp(to.value(), 1, m_maximum);
    signalSizeChanged.emitSignal();
}

std::pair<int, int> FrameRange::range(int frame) const
{
    if (mode < 0 || mode >= int(m_offered.size()))
        return {0, 0};
    switch (m_offered[std::size_t(mode)]) {
    case ThisFrame:
        return {frame, frame};
    case NextFrames:
        return {frame, m_lastFrame};
    case PreviousFrames:
        return {0, frame};
    case ExplicitRange:
        // One-based input becomes zero-based: 3 to 7 gives {2, 6}.
        return {from - 1, to - 1};
    case AllFrames:
        return {0, m_lastFrame};
    }
    return {0, 0};
}

void FrameRange::fromFinished()
{
    // With `from` at 8 and `to` at 5, `to` becomes 8.
    if (from > to)
        to = from.value();
}

void FrameRange::toFinished()
{
    if (to < from)
        from = to.value();
}

}  // namespace Quarvex
