#pragma once

#include <Quarvex/Core/Flags.h>

#include <QWidget>

#include <utility>

class QComboBox;
class QSpinBox;

namespace Quarvex {

/// Lets the user say to which frames of a multi-frame image an operation applies: this frame,
/// this and the next or previous ones, an explicit range, or all. The mode index is the
/// position in the offered list, so it depends on the options. GUI thread only.
class FrameSelector : public QWidget
{
    Q_OBJECT

public:
    enum class Options : int {
        ThisFrame = 1,
        PreviousFrames = 2,
        NextFrames = 4,
        FrameRange = 8,
        AllFrames = 16
    };

    FrameSelector(Flags<Options> options, QWidget *parent);

    /// Number of frames of the image; below 1 changes nothing.
    void setSize(int frames);
    /// More than one frame.
    bool useful() const { return m_lastFrame > 0; }
    /// First and last frame (zero-based, inclusive) that the mode covers around `frame`.
    std::pair<int, int> range(int frame) const;
    /// Position in the offered list, -1 when nothing is selected.
    int mode() const;
    void setMode(int index);

    QComboBox *modeBox() const { return m_modeBox; }
    QSpinBox *fromBox() const { return m_fromBox; }
    QSpinBox *toBox() const { return m_toBox; }
    QWidget *rangeRow() const { return m_rangeRow; }

private:
    QComboBox *m_modeBox = nullptr;
    QSpinBox *m_fromBox = nullptr;  ///< one-based
    QSpinBox *m_toBox = nullptr;    ///< one-based
    int m_lastFrame = 0;            ///< zero-based
    QWidget *m_rangeRow = nullptr;
};

QVX_DECLARE_FLAG_OPERATORS(FrameSelector::Options)

}  // namespace Quarvex
