#pragma once

#include <string>

namespace Quarvex {

/// Imaging modality of a data object; the values are persisted and sent to the server, so they
/// never change. `Data` exposes this type as `Data::Modality`.
enum class Modality : int {
    NA = 0,
    XRay = 1,
    CT = 2,
    MRI = 3,
    Ultrasound = 4,
    Video = 5,
    NM = 6,
    OCT = 7,
    Label = 8
};

/// Display name of a modality; "" for NA and for values outside the table.
std::string modalityString(Modality modality);

/// Modality named by a display name or a DICOM modality code, case-insensitive; NA otherwise.
Modality stringToModality(const std::string &text);

}  // namespace Quarvex
