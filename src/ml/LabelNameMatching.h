#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

/// Pre-selection of the project label a model label most likely means: names are compared as
/// sets of lower-case words with small spelling differences allowed.
namespace Quarvex::LabelNameMatching {

/// Long names of the short lung-lobe labels some models use ("Lung ULL" and the like).
extern const std::map<std::string, std::string> lobeAliasMappings;

/// The sorted lower-case words of a name: "(" and ")" removed, split at blank, tab, "_", "-",
/// "/", "\" and ",", empty parts dropped.
std::vector<std::string> tokenize(std::string name);

/// The index of the name that fits the tokens best: the sum over the tokens of the edit distance
/// to the closest word of the name, lowest first, the earlier name on a tie. Nothing when there
/// are no names or the best sum is above 2.
std::optional<std::size_t> minDistanceIndex(const std::vector<std::string> &names,
                                            std::vector<std::string> tokens);

}  // namespace Quarvex::LabelNameMatching
