#pragma once

#include <QString>

#include <vector>

namespace Quarvex {

class Project;
struct SettingsDialogResult;

/// The consequences of applying `result` to the open `project` that the user should confirm, as
/// rich-text lines in a fixed order (folder move, tags, tag values, licences, actions, layers and
/// labels, datasets of unchecked image types); empty when nothing notable changes. Inserted names
/// and paths are escaped. A line listing action names joins them with ";" and ends with ";".
/// Only reads.
std::vector<QString> listNotableChanges(const Project &project, const SettingsDialogResult &result);

}  // namespace Quarvex
