#pragma once

#include <QString>

namespace Quarvex::Testing {

/// The layers of the sample project: the label layer alone, or with the annotation layer "Marks"
/// (landmark types Tip and Apex, box type Box, line type Ruler, in this order).
enum class SampleLayers { Labels, LabelsAndMarks };

/// Writes a local project that the application opens as a user would find it: `datasets` small
/// CT-like NIfTI volumes (96 x 96 x `slices`, a bright sphere in a darker body, named
/// "Case 001" ...; with one slice, 2D images) copied into the project in `folder`, one label
/// layer "Organs" with "Liver" and "Lesion", and its project.xml. Throws std::runtime_error when
/// something cannot be written.
void writeSampleProjectOnDisk(const QString &folder, int datasets,
                              SampleLayers layers = SampleLayers::Labels, int slices = 24);

}  // namespace Quarvex::Testing
