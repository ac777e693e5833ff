#pragma once

#include <Quarvex/Core/Properties.h>

#include <QString>

#include <optional>

namespace Quarvex {

class DataDescriptor;
class Project;

/// The workspace that hands one dataset to the host application: its "Load labels" algorithm
/// (image, active label map, optional experiment label map), its landmarks as "GlPoint"
/// annotations, and with `saveLabels` the "Save labels" algorithm. With a label-map layer the
/// layer's file is rewritten first with the project's label names and colours (best effort).
/// Runs on the GUI thread and blocks while the annotations and label map load.
Properties buildHalvardWorkspace(const Project &project, const DataDescriptor &descriptor,
                                 bool saveLabels, const QString &experimentLabelsPath);

/// Writes the workspace to a new file "open_in_halvard_XXXXXX.qws" in the temporary folder,
/// created exclusively with owner-only permissions, so no other user can plant or swap it and a
/// later call never overwrites a file a host has not read yet. The file stays for the host.
/// Nothing (and no file left) on failure.
std::optional<QString> writeHalvardWorkspace(const Properties &workspace);

}  // namespace Quarvex
