/*
 * Splits algorithm texts and display names into their parts by plain searches for separators.
 */
#include <Quarvex/Algorithm/AlgorithmUtils.h>
#include <Quarvex/Core/String.h>

namespace Quarvex::AlgorithmUtils {

std::string parseAlgorithmName(const std::string &text, std::vector<std::string> *arguments)
{
    const std::string trimmed = String::trimCopy(text);
    const size_t open = trimmed.find('(');
    // An early return leaves `arguments` untouched, so old contents survive there.
    if (open == std::string::npos || trimmed.back() != ')')
        return trimmed;
    if (arguments) {
        arguments->clear();
        // Subtracting 2 drops both parentheses: "Crop()" has size 6 and open 4, giving length 0.
        // The test above guarantees a ')' after `open`, so the length cannot underflow.
        const std::string inner = trimmed.substr(open + 1, trimmed.size() - open - 2);
        if (!String::trimCopy(inner).empty()) {
            for (const std::string &part : String::split(inner, ",", 0))
                arguments->push_back(String::trimCopy(part));
        }
    }
    return String::trimCopy(trimmed.substr(0, open));
}

std::pair<std::string, std::string> splitCategory(const std::string &displayName)
{
    const size_t separator = displayName.find(';');
    if (separator == std::string::npos)
        return {std::string(), displayName};
    return {displayName.substr(0, separator), displayName.substr(separator + 1)};
}

}  // namespace Quarvex::AlgorithmUtils
