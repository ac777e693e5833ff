#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace Quarvex::Network {

/// The text at `key` of a JSON object; empty when the key is missing or holds no string.
inline std::string jsonText(const nlohmann::json &object, const char *key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace Quarvex::Network
