#include "common/JsonText.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace Quarvex::Utils {

namespace {

/// Walks the text without building it and stops at the first member name repeated within its
/// object. Syntax errors also stop it; those are left to Qt's reader, which reports them.
class RepeatedNameFinder final : public nlohmann::json::json_sax_t
{
public:
    bool repeated = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t &) override { return true; }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override
    {
        m_names.emplace_back();
        return true;
    }
    bool key(string_t &name) override
    {
        repeated = !m_names.back().insert(name).second;
        return !repeated;
    }
    bool end_object() override
    {
        m_names.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string &, const nlohmann::json::exception &) override
    {
        return false;
    }

private:
    /// The names seen so far in each object being read, innermost last.
    std::vector<std::set<std::string>> m_names;
};

}  // namespace

QJsonDocument jsonDocument(const QByteArray &text, QJsonParseError *error)
{
    RepeatedNameFinder finder;
    const auto *begin = reinterpret_cast<const unsigned char *>(text.constData());
    nlohmann::json::sax_parse(begin, begin + text.size(), &finder);
    if (finder.repeated) {
        if (error) {
            error->error = QJsonParseError::IllegalValue;
            error->offset = 0;
        }
        return QJsonDocument();
    }
    return QJsonDocument::fromJson(text, error);
}

}  // namespace Quarvex::Utils
