#pragma once

#include "export/ExportOptions.h"

#include <QString>

#include <Eigen/Core>

#include <memory>
#include <string>

namespace Quarvex {
class Project;
}

namespace Quarvex::Testing {

/// A local project for the export, written into `folder`:
///   label layers "Organs" (Liver 1, Lesion 2) and "Vessels" (Vessel 1); annotation layer
///   "Marks" (Tip landmark, Box bounding box, Ruler line); tags "Reviewed" (bool), "Quality"
///   (good, poor) and "Score" (float); licences "Open" and "Restricted".
///   ct1..ct5: int16 volumes 32 x 24 x 8, spacing (1, 1, 2) mm, 100 in the body and 1000 in a
///   ball of radius 4 around kBall; Organs: the ball 1 and the voxel row z = 7, y = 0 as 2;
///   ct1, ct2 also have Vessels (the ball as 1); ct5 has no label map and is marked annotated.
///   xray: a uint8 2D image 40 x 30 (value x + y), with Tip landmarks at (5, 5) and (30, 20) and
///   Box boxes over pixels 2..9 x 3..12 and 6..15 x 8..20 (the second of type Box too).
/// Tags and licences: ct1 reviewed, good, 0.5, Open; ct2 reviewed, poor, 2.25, Open; ct3 good,
/// Restricted; ct4 reviewed, good; ct5 poor; xray reviewed.
std::unique_ptr<Project> writeExportFixture(const QString &folder);

/// Voxel centre of the ball in the volumes.
inline Eigen::Vector3i ballCentre()
{
    return {16, 12, 4};
}

/// Options that fit the fixture: every layer encoded as it is, tag filters of the project's
/// length, the given format row name (for example "NIFTI") and output folder, label-map layer 0.
Export::ExportOptions fixtureOptions(const Project &project, const char *format,
                                     const QString &outputFolder);

}  // namespace Quarvex::Testing
