#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Quarvex::AlgorithmUtils {

/// The name part of "Name(arg1, arg2)", trimmed; the arguments, trimmed, go to `arguments` when
/// given. A text without a complete argument list is returned trimmed as it is.
std::string parseAlgorithmName(const std::string &text,
                               std::vector<std::string> *arguments = nullptr);

/// ("Category", "Name") of "Category;Name"; an empty category when there is no ';'.
std::pair<std::string, std::string> splitCategory(const std::string &displayName);

}  // namespace Quarvex::AlgorithmUtils
