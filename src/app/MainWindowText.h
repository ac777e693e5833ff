#pragma once

#include <QString>

#include <chrono>
#include <string>
#include <vector>

namespace Quarvex::Vindra {

/// Tooltip of the dataset name in the top bar: the name and a line break, then, when the dataset
/// has exactly one grouping value per grouping level (and there is at least one level), an
/// empty line and one "<level>: <label>(ID: <key>)" line per level. A value is "key|||label".
QString imageNameTooltip(const QString &name, const std::vector<std::string> &groupingValues,
                         const std::vector<std::string> &groupingLevels);

/// The project name as the top bar shows it: at most 30 characters, the middle cut out.
QString topBarProjectName(const QString &name);

/// True when the desktop is smaller than 1536 x 864 logical pixels at this device pixel ratio.
bool displayResolutionTooLow(int width, int height, int devicePixelRatio);

/// Renewal interval of a server lock that expires after `left`: 80 % of it, 6000 ms when it has
/// run out.
int lockRefreshIntervalMs(std::chrono::milliseconds left);
/// Renewal interval of an access token: 80 % of the whole seconds left, 1500000 ms below one
/// second.
int tokenRefreshIntervalMs(std::chrono::milliseconds left);

}  // namespace Quarvex::Vindra
