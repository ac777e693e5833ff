#pragma once

namespace Quarvex::Seg {

/// Verdict of the label-map compatibility check: the first check a label map fails, or Valid.
enum LabelValidity {
    Valid = 0,
    InvalidModality = 1,
    NotUInt8 = 2,
    NotSingleChannel = 3,
    SizeMismatch = 4,
    FrameCountMismatch = 5,
    WrongSpacing = 6
};

}  // namespace Quarvex::Seg
