#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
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

/// The words a row is matched by: its `labelName`, or the name the alias table gives for it.
template <class Row> std::vector<std::string> rowTokens(const Row &row)
{
    const auto alias = lobeAliasMappings.find(row.labelName);
    return tokenize(alias != lobeAliasMappings.end() ? alias->second : row.labelName);
}

/// The model label proposed for one row (any type with a std::string `labelName`): the nearest
/// within two edits, or "".
template <class Row> std::string match(const std::vector<std::string> &modelLabels, const Row &row)
{
    const auto index = minDistanceIndex(modelLabels, rowTokens(row));
    return index ? modelLabels[*index] : std::string();
}

/// Model label -> row for all rows at once, each model label and each row used at most once. An
/// exact pass in row order gives a row the first free model label with the same words; the rows
/// left over then take their nearest model label when it is still free (no second choice).
template <class Row>
std::map<std::string, Row> match(const std::vector<std::string> &modelLabels,
                                 const std::vector<Row> &rows)
{
    std::map<std::string, Row> assignment;
    std::vector<std::pair<const Row *, std::vector<std::string>>> waiting;
    for (const Row &row : rows) {
        std::vector<std::string> words = rowTokens(row);
        bool matched = false;
        for (const std::string &label : modelLabels) {
            if (assignment.count(label) || tokenize(label) != words)
                continue;
            assignment.emplace(label, row);
            matched = true;
            break;
        }
        if (!matched && !modelLabels.empty())
            waiting.emplace_back(&row, std::move(words));
    }
    for (const auto &[row, words] : waiting) {
        const auto index = minDistanceIndex(modelLabels, words);
        if (index && !assignment.count(modelLabels[*index]))
            assignment.emplace(modelLabels[*index], *row);
    }
    return assignment;
}

}  // namespace Quarvex::LabelNameMatching
