#pragma once

#include "settings/SettingsDialogResult.h"

namespace Quarvex::Testing {

/// The result that describes the project exactly as it is: same settings, tags, licences and
/// layers, each type mapped to itself.
SettingsDialogResult unchangedResult(const Project &project);

}  // namespace Quarvex::Testing
