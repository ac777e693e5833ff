/*
 * Reduces label names to sorted words and finds the name nearest to given words by summed edit
 * distance; the match templates in the header build on both.
 */
#include "ml/LabelNameMatching.h"

#include <Quarvex/Core/String.h>

#include <algorithm>
#include <climits>

namespace Quarvex::LabelNameMatching {

const std::map<std::string, std::string> lobeAliasMappings = {
    {"Lung ULL", "lung_upper_lobe_left"},  {"Lung LLL", "lung_lower_lobe_left"},
    {"Lung ULR", "lung_upper_lobe_right"}, {"Lung MLR", "lung_middle_lobe_right"},
    {"Lung LLR", "lung_lower_lobe_right"},
};

std::vector<std::string> tokenize(std::string name)
{
    String::replaceAll(name, "(", "");
    String::replaceAll(name, ")", "");
    std::vector<std::string> tokens
        = String::split(name, " \t_-/\\,", String::SkipEmptyParts | String::TrimParts);
    for (std::string &token : tokens)
        String::toLower(token);
    // Sorting lets the exact pass of match compare word lists directly, so "Left Lung" equals
    // "lung_left".
    std::sort(tokens.begin(), tokens.end());
    return tokens;
}

std::optional<std::size_t> minDistanceIndex(const std::vector<std::string> &names,
                                            std::vector<std::string> tokens)
{
    if (names.empty())
        return std::nullopt;
    long long bestScore = INT_MAX;
    std::size_t bestIndex = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::vector<std::string> words = tokenize(names[i]);
        long long score = 0;
        for (const std::string &token : tokens) {
            // A name without words keeps this value for each token, which puts its sum far above
            // the limit.
            std::size_t closest = 999999;
            for (const std::string &word : words)
                closest = std::min(closest, String::levenshteinDistance(token, word, false));
            // Extra words in the name cost nothing. The tokens "kidny" and "left" against
            // "Kidney_Left" give 1 + 0 = 1, within the limit of 2.
            score += static_cast<long long>(closest);
        }
        if (score < bestScore) {
            bestScore = score;
            bestIndex = i;
        }
    }
    if (bestScore > 2)
        return std::nullopt;
    return bestIndex;
}

}  // namespace Quarvex::LabelNameMatching
