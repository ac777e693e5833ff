// The XML dialect of Properties, read through pugixml and written directly.
#include "PropertiesIODetail.h"

#include <Quarvex/Core/PropertiesIO.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace Quarvex::PropertiesIO::detail {

namespace {

using Param = Properties::Param;

constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_ws_pcdata_single;
// Without declarations, processing instructions and doctypes in the tree only elements have
// names, so matching a name needs no test of the node type.
static_assert((kParseFlags & (pugi::parse_declaration | pugi::parse_pi | pugi::parse_doctype)) == 0);

// Element and attribute names are compared for every node against short literals: inline,
// without a library call.
inline bool named(const char *a, const char *b)
{
    for (; *b; ++a, ++b) {
        if (*a != *b)
            return false;
    }
    return *a == 0;
}

std::string describe(const pugi::xml_parse_result &r)
{
    switch (r.status) {
    case pugi::status_no_document_element:
        return "no root element";
    case pugi::status_unrecognized_tag:
        return "unrecognized tag";
    case pugi::status_bad_pi:
        return "malformed processing instruction";
    case pugi::status_bad_comment:
        return "malformed comment";
    case pugi::status_bad_cdata:
        return "malformed CDATA section";
    case pugi::status_bad_doctype:
        return "malformed document type declaration";
    case pugi::status_bad_pcdata:
        return "malformed text";
    case pugi::status_bad_start_element:
        return "malformed start tag";
    case pugi::status_bad_attribute:
        return "malformed attribute";
    case pugi::status_bad_end_element:
        return "malformed end tag";
    case pugi::status_end_element_mismatch:
        return "start and end tags do not match";
    case pugi::status_out_of_memory:
        return "out of memory";
    default:
        return r.description();
    }
}

// Param names are unique within a node: a repeated name replaces the earlier value in place.
class ParamIndex
{
public:
    // Index of an earlier param of that name in `params[0, index)`, else -1; `index` is then
    // recorded. Call with index 0, 1, 2, ... for the params of one node.
    long findOrInsert(const std::vector<Param> &params, size_t index)
    {
        const std::string &name = params[index].name;
        if (index < kLinearLimit) {
            // Small nodes: comparing sizes first is cheaper than hashing.
            for (size_t i = 0; i < index; ++i) {
                if (params[i].name == name)
                    return long(i);
            }
            if (index + 1 == kLinearLimit)
                rebuild(params, kLinearLimit);
            return -1;
        }
        if ((index + 1) * 2 > m_slots.size())
            rebuild(params, index);
        for (size_t s = hash(name) & (m_slots.size() - 1);; s = (s + 1) & (m_slots.size() - 1)) {
            uint32_t slot = m_slots[s];
            if (slot == 0) {
                m_slots[s] = uint32_t(index + 1);
                return -1;
            }
            if (params[slot - 1].name == name)
                return long(slot - 1);
        }
    }

private:
    static constexpr size_t kLinearLimit = 8;

    static uint64_t hash(const std::string &name)
    {
        // Eight bytes at a time; the tail is zero-padded and the length mixed in.
        const char *s = name.data();
        size_t n = name.size();
        uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
        while (n >= 8) {
            uint64_t w;
            std::memcpy(&w, s, 8);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
            s += 8;
            n -= 8;
        }
        if (n > 0) {
            uint64_t w = 0;
            std::memcpy(&w, s, n);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        }
        return h ^ (h >> 29);
    }

    // Indexes params[0, count), which are unique, in a table with room for twice as many.
    void rebuild(const std::vector<Param> &params, size_t count)
    {
        size_t size = 32;
        while (size < (count + 1) * 4)
            size *= 2;
        m_slots.assign(size, 0);
        for (size_t i = 0; i < count; ++i) {
            size_t s = hash(params[i].name) & (size - 1);
            while (m_slots[s] != 0)
                s = (s + 1) & (size - 1);
            m_slots[s] = uint32_t(i + 1);
        }
    }

    std::vector<uint32_t> m_slots;
};

struct Reader
{
    const Source &source;
    std::string *error;
    size_t base;  ///< offset of pugixml's buffer in the original text (a skipped BOM)

    // One node's params and child blocks are gathered here and then moved into vectors of the
    // exact size: one allocation per node without a counting pass over the children.
    std::vector<Param> scratchParams;
    std::vector<std::pair<pugi::xml_node, std::unique_ptr<Properties>>> scratchBlocks;
    ParamIndex index;

    bool fail(const pugi::xml_node &node, std::string_view reason)
    {
        if (error) {
            ptrdiff_t offset = node.offset_debug();
            // pugixml gives the offset of the element's name; point at its '<'.
            *error = formatError(source, base + size_t(std::max<ptrdiff_t>(offset - 1, 0)), reason);
        }
        return false;
    }

    bool readText(const pugi::xml_node &node, bool base64, std::string &out)
    {
        const char *value = node.child_value();
        if (!base64) {
            out = std::string(value);  // constructing is cheaper than assigning into a string
            return true;
        }
        return decodeBase64(value, out);
    }

    bool readParam(const pugi::xml_node &node, Param &p)
    {
        bool base64 = false;
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
            const char *n = a.name();
            if (named(n, "name"))
                p.name = std::string(a.value());
            else if (named(n, "type"))
                p.type = std::string(a.value());
            else if (named(n, "enc"))
                base64 = named(a.value(), "base64");
            else if (std::strncmp(n, "attr-", 5) == 0)
                p.attributes.emplace_back(n + 5, a.value());
        }
        if (p.type.empty() && node.child("item"))
            p.type = "list:string";
        if (!p.isList()) {
            if (!readText(node, base64, p.text))
                return fail(node, fmt::format("invalid base64 text in param \"{}\"", p.name));
            return true;
        }
        size_t count = 0;
        for (pugi::xml_node item = node.first_child(); item; item = item.next_sibling())
            count += item.name()[0] == 'i';
        p.items.reserve(count);
        for (pugi::xml_node item = node.first_child(); item; item = item.next_sibling()) {
            if (!named(item.name(), "item"))
                continue;
            bool itemBase64 = named(item.attribute("enc").value(), "base64");
            if (!readText(item, itemBase64, p.items.emplace_back()))
                return fail(item, fmt::format("invalid base64 item in param \"{}\"", p.name));
        }
        return true;
    }

    bool readTree(const pugi::xml_node &root, Properties &result)
    {
        struct Frame
        {
            pugi::xml_node node;
            Properties *target;
            int depth;
        };
        std::vector<Frame> stack{{root, &result, 0}};
        while (!stack.empty()) {
            Frame f = stack.back();
            stack.pop_back();
            scratchParams.clear();
            scratchBlocks.clear();
            for (pugi::xml_node c = f.node.first_child(); c; c = c.next_sibling()) {
                const char *n = c.name();
                if (named(n, "param")) {
                    Param &p = scratchParams.emplace_back();
                    if (!readParam(c, p))
                        return false;
                    long earlier = index.findOrInsert(scratchParams, scratchParams.size() - 1);
                    if (earlier >= 0) {
                        scratchParams[size_t(earlier)] = std::move(p);
                        scratchParams.pop_back();
                    }
                } else if (named(n, "block")) {
                    if (f.depth + 1 > kMaxNestingDepth)
                        return fail(c, fmt::format("blocks nested deeper than {} levels",
                                                   kMaxNestingDepth));
                    scratchBlocks.emplace_back(
                        c, std::make_unique<Properties>(c.attribute("name").value()));
                }
            }
            auto &params = Access::params(*f.target);
            params.reserve(params.size() + scratchParams.size());
            std::move(scratchParams.begin(), scratchParams.end(), std::back_inserter(params));
            auto &blocks = Access::blocks(*f.target);
            blocks.reserve(blocks.size() + scratchBlocks.size());
            for (auto &[node, block] : scratchBlocks) {
                stack.push_back({node, block.get(), f.depth + 1});
                blocks.push_back(std::move(block));
            }
        }
        return true;
    }
};

// Escapes for element text (`attribute` false) and attribute values. Controls that XML cannot
// carry literally in names and attribute values are written as character references.
void appendEscaped(std::string &out, std::string_view s, bool attribute)
{
    size_t start = 0;
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        const char *rep = nullptr;
        char buffer[8];
        switch (c) {
        case '&':
            rep = "&amp;";
            break;
        case '<':
            rep = "&lt;";
            break;
        case '>':
            rep = "&gt;";
            break;
        case '\r':
            rep = "&#13;";
            break;
        case '"':
            if (attribute)
                rep = "&quot;";
            break;
        case '\n':
            if (attribute)
                rep = "&#10;";
            break;
        case '\t':
            if (attribute)
                rep = "&#9;";
            break;
        default:
            if (c < 0x20) {
                std::snprintf(buffer, sizeof buffer, "&#%u;", unsigned(c));
                rep = buffer;
            }
            break;
        }
        if (rep) {
            out.append(s.data() + start, i - start);
            out += rep;
            start = i + 1;
        }
    }
    out.append(s.data() + start, n - start);
}

bool validAttributeName(std::string_view name)
{
    if (name.empty())
        return true;  // written as "attr-"
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                  || c == '_' || c == '-' || c == '.' || c == ':' || c >= 0x80;
        if (!ok)
            return false;
    }
    return true;
}

void appendIndent(std::string &out, int depth)
{
    out.append(size_t(depth) * 2, ' ');
}

struct Writer
{
    std::string &out;

    bool writeValue(std::string_view text)
    {
        if (needsBase64(text)) {
            out += " enc=\"base64\">";
            appendBase64(out, text);
        } else {
            out += '>';
            appendEscaped(out, text, false);
        }
        return true;
    }

    bool writeParam(const Param &p, int depth)
    {
        if (findInvalidUtf8(p.name) != std::string_view::npos
            || findInvalidUtf8(p.type) != std::string_view::npos)
            return false;
        appendIndent(out, depth);
        out += "<param name=\"";
        appendEscaped(out, p.name, true);
        out += "\" type=\"";
        appendEscaped(out, p.type, true);
        out += '"';
        for (const auto &a : p.attributes) {
            if (!validAttributeName(a.first) || findInvalidUtf8(a.second) != std::string_view::npos)
                return false;
            out += " attr-";
            out += a.first;
            out += "=\"";
            appendEscaped(out, a.second, true);
            out += '"';
        }
        if (p.isList()) {
            out += '>';
            for (const std::string &item : p.items) {
                out += "<item";
                writeValue(item);
                out += "</item>";
            }
        } else {
            writeValue(p.text);
        }
        out += "</param>\n";
        return true;
    }

    bool writeBlock(const Properties &node, int depth)
    {
        for (const Param &p : Access::params(node)) {
            if (!writeParam(p, depth))
                return false;
        }
        for (const auto &b : Access::blocks(node)) {
            if (findInvalidUtf8(b->name()) != std::string_view::npos)
                return false;
            appendIndent(out, depth);
            out += "<block name=\"";
            appendEscaped(out, b->name(), true);
            if (Access::params(*b).empty() && Access::blocks(*b).empty()) {
                out += "\"/>\n";
                continue;
            }
            out += "\">\n";
            if (!writeBlock(*b, depth + 1))
                return false;
            appendIndent(out, depth);
            out += "</block>\n";
        }
        return true;
    }
};

}  // namespace

std::optional<Properties> readXml(char *buffer, size_t size, const Source &source,
                                  std::string *error)
{
    size_t skip = 0;
    if (size >= 3 && std::memcmp(buffer, "\xEF\xBB\xBF", 3) == 0)
        skip = 3;
    size_t bad = findInvalidUtf8(std::string_view(buffer + skip, size - skip));
    if (bad != std::string_view::npos) {
        if (error)
            *error = formatError(source, skip + bad,
                                 buffer[skip + bad] == 0 ? "NUL character" : "invalid UTF-8");
        return std::nullopt;
    }
    pugi::xml_document doc;
    pugi::xml_parse_result r
        = doc.load_buffer_inplace(buffer + skip, size - skip, kParseFlags, pugi::encoding_utf8);
    if (!r) {
        if (error) {
            size_t offset = skip + size_t(r.offset);
            // pugixml reports a truncated document at its last byte.
            bool atEnd = offset + 1 >= size && r.status != pugi::status_no_document_element;
            *error = formatError(source, offset, atEnd ? "unexpected end of data" : describe(r));
        }
        return std::nullopt;
    }
    pugi::xml_node root = doc.document_element();
    if (!named(root.name(), "properties")) {
        if (error) {
            ptrdiff_t offset = root.offset_debug();
            *error = formatError(source, offset > 0 ? skip + size_t(offset - 1) : skip,
                                 "expected <properties> root element");
        }
        return std::nullopt;
    }
    Properties result(root.attribute("name").value());
    Reader reader{source, error, skip, {}, {}, {}};
    if (!reader.readTree(root, result))
        return std::nullopt;
    return result;
}

bool writeXml(const Properties &tree, const std::string &rootName, std::string &out)
{
    const std::string &name = rootName.empty() ? tree.name() : rootName;
    if (findInvalidUtf8(name) != std::string_view::npos)
        return false;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<properties name=\"";
    appendEscaped(out, name, true);
    out += "\" format=\"1\"";
    if (Access::params(tree).empty() && Access::blocks(tree).empty()) {
        out += "/>\n";
        return true;
    }
    out += ">\n";
    Writer writer{out};
    if (!writer.writeBlock(tree, 1))
        return false;
    out += "</properties>\n";
    return true;
}

}  // namespace Quarvex::PropertiesIO::detail
