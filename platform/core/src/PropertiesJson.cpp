// The JSON mapping of Properties (nlohmann ordered_json, member order kept).
#include "PropertiesIODetail.h"

#include <Quarvex/Core/PropertiesIO.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quarvex::PropertiesIO::detail {

namespace {

using Json = nlohmann::ordered_json;
using Param = Properties::Param;
using namespace PropertiesConversion;

/// What one pass over the text tells before it is parsed.
struct Survey
{
    /// Where nesting first gets deeper than allowed.
    std::optional<size_t> tooDeep;
    /// Where an object first gets more members than allowed.
    std::optional<size_t> tooWide;
    /// An estimate of the bytes the parsed document and the tree made from it take: a member,
    /// an element, an object or an array and the text of a long string each cost what
    /// nlohmann's ordered document and then the tree keep for them.
    size_t documentBytes = sizeof(Json);
};

// nlohmann's parser is iterative, but our conversion is not: deep nesting is refused up front,
// and so is a text whose document would take more than its budget.
Survey survey(std::string_view text)
{
    Survey result;
    int depth = 0;
    bool inString = false;
    size_t stringStart = 0;
    // Members so far of each open object (-1 for an array).
    std::vector<long> members;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
                // Longer strings leave the object's own storage, in the document and the tree.
                if (i - stringStart > 15)
                    result.documentBytes += 2 * (i - stringStart + 1);
            }
            continue;
        }
        if (c == '"') {
            inString = true;
            stringStart = i + 1;
        } else if (c == '[' || c == '{') {
            result.documentBytes += sizeof(Json) + 3 * sizeof(void *) + sizeof(Properties);
            if (++depth > kMaxNestingDepth && !result.tooDeep)
                result.tooDeep = i;
            if (!result.tooDeep)
                members.push_back(c == '{' ? 0 : -1);
        } else if (c == ']' || c == '}') {
            --depth;
            if (!members.empty())
                members.pop_back();
        } else if (c == ',') {
            // An element: a value in the document and at least a list item in the tree.
            result.documentBytes += sizeof(Json) + sizeof(std::string);
        } else if (c == ':') {
            // A member: a key and value in the document and a param in the tree.
            result.documentBytes += sizeof(std::pair<const std::string, Json>) + sizeof(Param);
            // The ordered document looks every key up among the members before it.
            if (!members.empty() && members.back() >= 0 && ++members.back() > long(kMaxJsonMembers)
                && !result.tooWide)
                result.tooWide = i;
        }
    }
    return result;
}

// "[json.exception.parse_error.101] parse error at line 1, column 2: reason; last read: '..';
// expected .." -> "reason; expected ..". The echoed input is left out: it may be broken UTF-8.
std::string parseReason(const std::string &what)
{
    size_t column = what.find("column ");
    size_t colon = column == std::string::npos ? what.find("] ") : what.find(": ", column);
    std::string reason = colon == std::string::npos ? what : what.substr(colon + 2);
    size_t lastRead = reason.find("; last read: ");
    if (lastRead != std::string::npos) {
        size_t expected = reason.find("; expected ", lastRead);
        reason = reason.substr(0, lastRead)
                 + (expected == std::string::npos ? std::string() : reason.substr(expected));
    }
    return reason;
}

void appendNumber(std::string &out, const Json &v)
{
    if (v.is_number_unsigned())
        out += fmt::format_int(v.get<uint64_t>()).c_str();
    else if (v.is_number_integer())
        out += fmt::format_int(v.get<int64_t>()).c_str();
    else
        appendDouble(out, v.get<double>());
}

bool allOf(const Json &array, bool (Json::*test)() const noexcept)
{
    for (const Json &e : array) {
        if (!(e.*test)())
            return false;
    }
    return true;
}

void listParam(const Json &array, Param &p)
{
    std::string type;
    auto &items = p.mutableItems();
    items.reserve(array.size());
    if (array.empty()) {
        type = "list:string";
    } else if (allOf(array, &Json::is_number)) {
        bool integral = allOf(array, &Json::is_number_integer);
        bool negative = false, large = false;
        for (const Json &e : array) {
            negative |= e.is_number_integer() && !e.is_number_unsigned() && e.get<int64_t>() < 0;
            large |= e.is_number_unsigned()
                     && e.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max());
        }
        type = !integral || (large && negative) ? "list:double"
               : large                          ? "list:uint64"
                                                : "list:int64";
        for (const Json &e : array) {
            std::string &item = items.emplace_back();
            if (type == "list:double" && e.is_number_integer())
                appendDouble(item, e.get<double>());
            else
                appendNumber(item, e);
        }
    } else if (allOf(array, &Json::is_string)) {
        type = "list:string";
        for (const Json &e : array)
            items.push_back(e.get<std::string>());
    } else if (allOf(array, &Json::is_boolean)) {
        type = "list:bool";
        for (const Json &e : array)
            items.emplace_back(e.get<bool>() ? "1" : "0");
    } else {
        size_t n = array.front().is_array() ? array.front().size() : 0;
        bool vectors = n >= 2 && n <= 4;
        for (const Json &e : array) {
            vectors = vectors && e.is_array() && e.size() == n && allOf(e, &Json::is_number);
        }
        if (vectors) {
            type = fmt::format("list:vec{}d", n);
            for (const Json &e : array) {
                std::string &item = items.emplace_back();
                for (const Json &x : e) {
                    if (!item.empty())
                        item += ' ';
                    appendNumber(item, x);
                }
            }
        } else {
            type = "list:string";
            for (const Json &e : array)
                items.push_back(e.dump());
        }
    }
    p.setType(type);
}

void fromObject(const Json &object, Properties &target)
{
    auto &params = Access::params(target);
    for (const auto &[key, v] : object.items()) {
        if (v.is_object()) {
            fromObject(v, *target.addSubProperties(key));
            continue;
        }
        if (v.is_array() && !v.empty() && allOf(v, &Json::is_object)) {
            for (const Json &e : v)
                fromObject(e, *target.addSubProperties(key));
            continue;
        }
        if (v.is_null() || v.is_binary() || v.is_discarded())
            continue;
        Param &p = params.emplace_back(key, std::string_view(), std::string_view());
        if (v.is_array()) {
            listParam(v, p);
        } else if (v.is_string()) {
            p.setValue("string", v.get_ref<const std::string &>());
        } else if (v.is_boolean()) {
            p.setValue("bool", v.get<bool>() ? "1" : "0");
        } else if (v.is_number_float()) {
            std::string text;
            appendDouble(text, v.get<double>());
            p.setValue("double", text);
        } else {
            bool large = v.is_number_unsigned()
                         && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max());
            std::string text;
            appendNumber(text, v);
            p.setValue(large ? "uint64" : "int64", text);
        }
    }
}

bool isSignedTag(std::string_view t)
{
    return t == "int8" || t == "int16" || t == "int" || t == "int64";
}

bool isUnsignedTag(std::string_view t)
{
    return t == "uint8" || t == "uint16" || t == "uint" || t == "uint64";
}

Json doubleValue(double d)
{
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d > 0 ? "inf" : "-inf";
    return d;
}

// Text that does not convert to its tag's type is kept as a JSON string.
Json scalarValue(std::string_view tag, std::string_view text)
{
    if (tag == "bool") {
        bool b = false;
        if (parseBool(text, b))
            return b;
    } else if (isSignedTag(tag)) {
        int64_t v = 0;
        if (parseInt64(text, v))
            return v;
    } else if (isUnsignedTag(tag)) {
        uint64_t v = 0;
        if (parseUInt64(text, v))
            return v;
    } else if (tag == "float" || tag == "double") {
        double d = 0;
        if (parseDouble(text, d))
            return doubleValue(d);
    } else if (tag.size() >= 4 && (tag.substr(0, 3) == "vec" || tag.substr(0, 3) == "mat")) {
        bool integral = tag.back() == 'i';
        Json array = Json::array();
        bool ok = true;
        for (std::string_view token : splitWhitespace(text)) {
            if (integral) {
                int64_t v = 0;
                ok = ok && parseInt64(token, v);
                array.push_back(v);
            } else {
                double d = 0;
                ok = ok && parseDouble(token, d);
                array.push_back(doubleValue(d));
            }
        }
        if (ok)
            return array;
    }
    return std::string(text);
}

Json toJson(const Properties &node)
{
    Json object = Json::object();
    for (const Param &p : Access::params(node)) {
        if (p.isList()) {
            std::string_view elem = p.type().substr(5);
            Json array = Json::array();
            for (const std::string &item : p.items())
                array.push_back(scalarValue(elem, item));
            object[std::string(p.name())] = std::move(array);
        } else {
            object[std::string(p.name())] = scalarValue(p.type(), p.text());
        }
    }
    const auto &blocks = Access::blocks(node);
    std::unordered_map<std::string_view, size_t> counts;
    for (const auto &b : blocks)
        ++counts[b->name()];
    for (const auto &b : blocks) {
        if (counts[b->name()] > 1) {
            Json &slot = object[b->name()];
            if (!slot.is_array())
                slot = Json::array();
            slot.push_back(toJson(*b));
        } else {
            object[b->name()] = toJson(*b);
        }
    }
    return object;
}

}  // namespace

Utils::Expected<Properties, Error> readJson(std::string_view text, const Source &source)
{
    const auto refuse = [&source](std::optional<size_t> offset, std::string_view reason) {
        return makeError(Error::Code::FileFormat, formatError(source, offset, reason));
    };
    const Survey surveyed = survey(text);
    if (surveyed.tooDeep)
        return refuse(*surveyed.tooDeep,
                      fmt::format("nesting deeper than {} levels", kMaxNestingDepth));
    if (surveyed.tooWide)
        return refuse(*surveyed.tooWide,
                      fmt::format("an object with more than {} members", kMaxJsonMembers));
    // A member of a few bytes costs a param of the tree besides its place in the document:
    // JSON texts may take kJsonBytesPerTextByte per byte.
    const size_t budget = text.size() * kJsonBytesPerTextByte + kTreeBudgetFloor;
    if (surveyed.documentBytes > budget)
        return refuse(std::nullopt,
                      fmt::format("the text would take more than {} bytes of memory", budget));
    Json json;
    try {
        json = Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error &e) {
        size_t offset = e.byte > 0 ? e.byte - 1 : 0;
        bool atEnd = offset + 1 >= text.size();
        std::string reason = parseReason(e.what());
        if (atEnd && reason.find("unexpected end of input") != std::string::npos)
            reason = "unexpected end of data";
        return refuse(offset, reason);
    } catch (const Json::out_of_range &e) {
        // A number beyond double's range: nlohmann names the literal but not where it is.
        std::string what = e.what();
        size_t open = what.find('\'');
        size_t close = what.rfind('\'');
        std::optional<size_t> offset;
        if (open != std::string::npos && close > open + 1) {
            size_t at = text.find(what.substr(open + 1, close - open - 1));
            if (at != std::string_view::npos)
                offset = at;
        }
        return refuse(offset, "number out of range");
    } catch (const std::exception &e) {
        return refuse(std::nullopt, e.what());
    }
    if (!json.is_object())
        return refuse(std::min(text.find_first_not_of(" \t\r\n"), text.size()),
                      "expected a JSON object at the root");
    Properties result;
    fromObject(json, result);
    return result;
}

bool writeJson(const Properties &tree, std::string &out)
{
    try {
        out = toJson(tree).dump(4, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception &) {
        return false;
    }
    return true;
}

}  // namespace Quarvex::PropertiesIO::detail
