#pragma once

#include <Quarvex/Core/Signal.h>

namespace Quarvex {

class SharedImageSet;

/// Focus frame of an image set: an index into its frames, −1 while the set is empty.
class Selection
{
public:
    int focus() const { return m_focus; }
    /// Clamped to the frames of the set; emits signalSelectionChanged only on a change.
    void setFocus(int index);

    Signal<> signalSelectionChanged;

private:
    friend class SharedImageSet;
    /// Follows the frame count: the focus stays in range, becomes 0 for the first frame and −1
    /// for none.
    void setCount(int count);

    int m_count = 0;
    int m_focus = -1;
};

}  // namespace Quarvex
