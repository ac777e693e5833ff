#pragma once

#include "app/Args.h"

#include <optional>
#include <string>

namespace Quarvex::Vindra::Testing {

/// One line naming every field of a command, so a table row states the whole expected record,
/// e.g. "open-project path=/p dataset=- tab=3 link=0"; "-" marks an empty optional.
std::string describe(const Args::Command &command);
/// "nothing" for an empty result, else the command's line.
std::string describe(const std::optional<Args::Command> &command);
/// The command's line followed by " | v=<level or -> version=<0|1>".
std::string describe(const Args &args);

}  // namespace Quarvex::Vindra::Testing
