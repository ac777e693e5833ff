/*
 * Converts triangle meshes to and from the bytes of STL, OBJ, OFF and PLY files. read() and
 * write() dispatch on the format. The text readers for STL, OBJ and OFF cut the input into lines
 * and tokens that are views into the caller's bytes, and throw FormatError on malformed input. OBJ
 * and OFF polygons become triangles through addFan(), while STL, which repeats the coordinates at
 * each corner, gets shared vertices through VertexMerger.
 */
#include "MeshFormats.h"

#include "MeshFormatsDetail.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace Quarvex::MeshFormats {

namespace Detail {

double parseNumber(std::string_view token, const char *what)
{
    // strtod needs a terminated string; tokens are short.
    const std::string text(token);
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole token must be consumed, so "1.5x" fails; isfinite() refuses "nan", "inf" and an
    // overflow such as "1e999". Empty text needs its own test because strtod() stops at its start,
    // which is also its end.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value))
        throw FormatError(fmt::format("invalid {} \"{}\"", what, text));
    return value;
}

uint64_t parseCount(std::string_view token, const char *what)
{
    uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // from_chars() takes no sign for an unsigned type and stops at the first character that is no
    // digit, so "-1" and "3.0" fail here, as does a number beyond 64 bits.
    if (ec != std::errc() || ptr != token.data() + token.size())
        throw FormatError(fmt::format("invalid {} \"{}\"", what, std::string(token)));
    return value;
}

// The tokens are views into `text`, which must outlive them. Runs of separators, also at either
// end, give no empty tokens.
std::vector<std::string_view> splitWhitespace(std::string_view text)
{
    std::vector<std::string_view> tokens;
    size_t i = 0;
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i]))
            ++i;
        const size_t start = i;
        while (i < text.size() && !isSpace(text[i]))
            ++i;
        if (i > start)
            tokens.push_back(text.substr(start, i - start));
    }
    return tokens;
}

// Blank lines are kept so that index + 1 is the line number used in messages. "a\r\nb\n" gives "a"
// and "b": the final newline starts no further line.
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

void addFan(Mesh &mesh, const std::vector<uint32_t> &polygon)
{
    if (polygon.size() < 3)
        throw FormatError("face with fewer than three vertices");
    // Corners 0 1 2 3 give (0, 1, 2) and (0, 2, 3): n corners make n - 2 triangles that share the
    // first corner and keep the winding. This reproduces convex polygons.
    for (size_t i = 1; i + 1 < polygon.size(); ++i)
        mesh.triangles().push_back({polygon[0], polygon[i], polygon[i + 1]});
}

size_t VertexMerger::KeyHash::operator()(const Key &k) const
{
    const std::hash<double> h;
    // + 0.0 folds -0.0 into 0.0, which compare equal and so must hash equal.
    size_t seed = h(k.x + 0.0);
    // Shifting the running seed makes the order of the coordinates count; with plain XOR, (1, 2,
    // 3) and (3, 2, 1) would collide.
    seed ^= h(k.y + 0.0) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    seed ^= h(k.z + 0.0) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

uint32_t VertexMerger::index(const Eigen::Vector3d &position)
{
    const Key key{position.x(), position.y(), position.z()};
    // The current vertex count is the index a new vertex will get. emplace() leaves an existing
    // entry alone, and its older index is returned. The 36 corners of a cube's 12 triangles thus
    // end as 8 vertices.
    const auto [it, inserted] = m_indices.emplace(key, uint32_t(m_mesh.vertices().size()));
    if (inserted)
        m_mesh.vertices().push_back(position);
    return it->second;
}

}  // namespace Detail

namespace {

using namespace Detail;

// 80 bytes of header text and a 32-bit triangle count.
constexpr size_t kStlHeaderSize = 84;
// The normal and three corners as 12 floats (48 bytes), then a 16-bit field.
constexpr size_t kStlTriangleSize = 50;

/// Vertex index from a 1-based (or negative, counted from the end) OBJ reference.
uint32_t objIndex(std::string_view token, size_t vertexCount, size_t line)
{
    const std::string_view number = token.substr(0, token.find('/'));
    int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || ptr != number.data() + number.size())
        throw FormatError(fmt::format("invalid face index at line {}", line));
    // With 8 vertices read so far, 8 and -1 both give index 7. The caller passes the count at the
    // face's own line, so a reference to a later vertex is out of range.
    const int64_t index = value > 0 ? value - 1 : int64_t(vertexCount) + value;
    if (value == 0 || index < 0 || index >= int64_t(vertexCount))
        throw FormatError(fmt::format("face index out of range at line {}", line));
    return uint32_t(index);
}

/// Normal index of an OBJ corner "v//n" or "v/t/n"; none without one.
std::optional<int64_t> objNormalIndex(std::string_view token)
{
    // For "1//3" the second slash is at position 2 and "3" remains; "1/2" has no second slash.
    // Without any slash, npos + 1 wraps to 0 and the search finds nothing.
    const size_t second = token.find('/', token.find('/') + 1);
    if (token.find('/') == std::string_view::npos || second == std::string_view::npos)
        return std::nullopt;
    const std::string_view number = token.substr(second + 1);
    int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // A malformed normal reference counts as none and does not reject the file.
    if (ec != std::errc() || ptr != number.data() + number.size() || value == 0)
        return std::nullopt;
    return value;
}

// The number of tokens is not checked here; the caller must make sure that three follow from
// `first` on.
Eigen::Vector3d parseVector(const std::vector<std::string_view> &tokens, size_t first,
                            const char *what)
{
    return {parseNumber(tokens[first], what), parseNumber(tokens[first + 1], what),
            parseNumber(tokens[first + 2], what)};
}

// readStl() has matched `count` to the byte size, so the reservation is bounded by real data and
// the reads stay inside `bytes`.
std::unique_ptr<Mesh> readBinaryStl(std::string_view bytes, uint32_t count)
{
    auto mesh = std::make_unique<Mesh>();
    VertexMerger merger(*mesh);
    mesh->triangles().reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Triangle 1 starts at 84 + 50 = 134, so its corners are at 146, 158 and 170.
        const size_t base = kStlHeaderSize + size_t(i) * kStlTriangleSize + 12;  // after normal
        Mesh::Triangle triangle;
        for (size_t c = 0; c < 3; ++c) {
            const size_t at = base + c * 12;
            triangle[c] = merger.index({readLittleEndian<float>(bytes, at),
                                        readLittleEndian<float>(bytes, at + 4),
                                        readLittleEndian<float>(bytes, at + 8)});
        }
        mesh->triangles().push_back(triangle);
    }
    return mesh;
}

std::unique_ptr<Mesh> readAsciiStl(std::string_view bytes)
{
    const std::vector<std::string_view> lines = splitLines(bytes);
    auto mesh = std::make_unique<Mesh>();
    VertexMerger merger(*mesh);
    // The first line is "solid <name>"; facets follow as a flat sequence of keywords.
    std::vector<std::string_view> tokens;
    // Starting at index 1 skips the solid's name, which may itself contain keywords. Flattening
    // the rest makes line breaks and indentation irrelevant.
    for (size_t i = 1; i < lines.size(); ++i) {
        for (std::string_view t : splitWhitespace(lines[i]))
            tokens.push_back(t);
    }
    size_t i = 0;
    const auto expect = [&](std::string_view keyword) {
        if (i >= tokens.size() || tokens[i] != keyword)
            throw FormatError(
                fmt::format("malformed ASCII STL: expected \"{}\"", std::string(keyword)));
        ++i;
    };
    const auto vector = [&]() {
        if (i + 3 > tokens.size())
            throw FormatError("malformed ASCII STL: truncated coordinates");
        const Eigen::Vector3d v = parseVector(tokens, i, "STL coordinate");
        i += 3;
        return v;
    };
    bool ended = false;
    while (i < tokens.size()) {
        if (tokens[i] == "endsolid") {
            ended = true;
            break;
        }
        expect("facet");
        expect("normal");
        // The stored normal must be three valid numbers but is dropped; writeStl() takes normals
        // from triangleNormal().
        vector();
        expect("outer");
        expect("loop");
        Mesh::Triangle triangle;
        for (uint32_t &corner : triangle) {
            expect("vertex");
            corner = merger.index(vector());
        }
        expect("endloop");
        expect("endfacet");
        mesh->triangles().push_back(triangle);
    }
    // Tokens that run out between two facets end the loop without an error, so this test is what
    // detects a file cut there.
    if (!ended)
        throw FormatError("malformed ASCII STL: missing \"endsolid\"");
    return mesh;
}

std::unique_ptr<Mesh> readStl(std::string_view bytes)
{
    // The size test comes first because a binary header may begin with "solid" too. Twelve
    // triangles need exactly 84 + 12 · 50 = 684 bytes; the 64-bit product cannot overflow for a
    // 32-bit count.
    if (bytes.size() >= kStlHeaderSize) {
        const uint32_t count = readLittleEndian<uint32_t>(bytes, 80);
        if (bytes.size() == kStlHeaderSize + uint64_t(count) * kStlTriangleSize)
            return readBinaryStl(bytes, count);
    }
    const std::vector<std::string_view> head = splitWhitespace(bytes.substr(0, 64));
    if (!head.empty() && head.front() == "solid")
        return readAsciiStl(bytes);
    throw FormatError("not an STL file: neither ASCII nor a complete binary STL");
}

// Line breaks become blanks because the name goes onto a single line in ASCII STL and OBJ, where a
// second line could be parsed as data.
std::string solidName(const Mesh &mesh)
{
    std::string name = mesh.name();
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return name.empty() ? std::string("mesh") : name;
}

std::string writeStl(const Mesh &mesh, bool binary)
{
    std::string out;
    const int count = mesh.numberOfTriangles();
    if (binary) {
        out.reserve(kStlHeaderSize + size_t(count) * kStlTriangleSize);
        // The header must not start with "solid", or readers take the file for ASCII.
        std::string header = "binary STL " + solidName(mesh);
        // Pads or cuts to exactly 80 bytes, so that the count lands at offset 80, where readStl()
        // looks for it.
        header.resize(80, ' ');
        out += header;
        appendLittleEndian<uint32_t>(out, uint32_t(count));
        for (int t = 0; t < count; ++t) {
            const Eigen::Vector3d n = mesh.triangleNormal(t);
            for (int k = 0; k < 3; ++k)
                appendLittleEndian<float>(out, float(n[k]));
            for (uint32_t index : mesh.triangles()[size_t(t)]) {
                // Binary STL holds 32-bit floats, so double coordinates lose digits here; the text
                // branch prints enough of them to restore the double.
                for (int k = 0; k < 3; ++k)
                    appendLittleEndian<float>(out, float(mesh.vertices()[index][k]));
            }
            appendLittleEndian<uint16_t>(out, 0);
        }
        return out;
    }
    const std::string name = solidName(mesh);
    out += fmt::format("solid {}\n", name);
    for (int t = 0; t < count; ++t) {
        const Eigen::Vector3d n = mesh.triangleNormal(t);
        out += fmt::format("  facet normal {} {} {}\n    outer loop\n", n.x(), n.y(), n.z());
        for (uint32_t index : mesh.triangles()[size_t(t)]) {
            const Eigen::Vector3d &v = mesh.vertices()[index];
            out += fmt::format("      vertex {} {} {}\n", v.x(), v.y(), v.z());
        }
        out += "    endloop\n  endfacet\n";
    }
    out += fmt::format("endsolid {}\n", name);
    return out;
}

std::unique_ptr<Mesh> readObj(std::string_view bytes)
{
    auto mesh = std::make_unique<Mesh>();
    std::vector<Eigen::Vector3d> normals;
    std::vector<std::pair<uint32_t, int64_t>> cornerNormals;  // vertex, 1-based or negative
    bool everyCornerHasNormal = true;
    const std::vector<std::string_view> lines = splitLines(bytes);
    for (size_t l = 0; l < lines.size(); ++l) {
        const std::vector<std::string_view> tokens = splitWhitespace(lines[l]);
        if (tokens.empty())
            continue;
        const std::string_view key = tokens[0];
        if (key == "v" || key == "vn") {
            if (tokens.size() < 4)
                throw FormatError(fmt::format("too few coordinates at line {}", l + 1));
            const Eigen::Vector3d v = parseVector(tokens, 1, "OBJ coordinate");
            (key == "v" ? mesh->vertices() : normals).push_back(v);
        } else if (key == "f") {
            std::vector<uint32_t> polygon;
            for (size_t k = 1; k < tokens.size(); ++k) {
                polygon.push_back(objIndex(tokens[k], mesh->vertices().size(), l + 1));
                // Normals are only noted here and looked up after the last line, since their "vn"
                // lines may come later in the file.
                const std::optional<int64_t> n = objNormalIndex(tokens[k]);
                if (n)
                    cornerNormals.emplace_back(polygon.back(), *n);
                else
                    everyCornerHasNormal = false;
            }
            addFan(*mesh, polygon);
        }
        // Texture coordinates, groups, materials and comments carry nothing we keep.
    }
    // Per-corner normals become per-vertex normals only when every corner names one.
    if (everyCornerHasNormal && !cornerNormals.empty()) {
        // Normals run parallel to the vertices, one slot for each. When corners give a vertex
        // different normals the last one wins, and a vertex that no face uses keeps a zero normal.
        mesh->normals().assign(mesh->vertices().size(), Eigen::Vector3d::Zero());
        for (const auto &[vertex, n] : cornerNormals) {
            const int64_t index = n > 0 ? n - 1 : int64_t(normals.size()) + n;
            if (index < 0 || index >= int64_t(normals.size()))
                throw FormatError("normal index out of range");
            mesh->normals()[vertex] = normals[size_t(index)];
        }
    }
    return mesh;
}

std::string writeObj(const Mesh &mesh)
{
    std::string out = fmt::format("# {}\n", solidName(mesh));
    for (const Eigen::Vector3d &v : mesh.vertices())
        out += fmt::format("v {} {} {}\n", v.x(), v.y(), v.z());
    for (const Eigen::Vector3d &n : mesh.normals())
        out += fmt::format("vn {} {} {}\n", n.x(), n.y(), n.z());
    for (const Mesh::Triangle &t : mesh.triangles()) {
        // Normals are stored per vertex, so one index serves both. OBJ counts from 1: triangle 0 1
        // 2 becomes "f 1//1 2//2 3//3".
        if (mesh.hasNormals())
            out += fmt::format("f {0}//{0} {1}//{1} {2}//{2}\n", t[0] + 1, t[1] + 1, t[2] + 1);
        else
            out += fmt::format("f {} {} {}\n", t[0] + 1, t[1] + 1, t[2] + 1);
    }
    return out;
}

std::unique_ptr<Mesh> readOff(std::string_view bytes)
{
    // Meaningful lines: comments stripped, blank lines skipped.
    std::vector<std::vector<std::string_view>> lines;
    for (std::string_view line : splitLines(bytes)) {
        line = line.substr(0, line.find('#'));
        std::vector<std::string_view> tokens = splitWhitespace(line);
        // Stored lines have at least one token, which makes lines[0][0] and tokens[0] below valid.
        if (!tokens.empty())
            lines.push_back(std::move(tokens));
    }
    if (lines.empty() || lines[0][0] != "OFF")
        throw FormatError("not an OFF file: missing \"OFF\"");
    // The counts may follow "OFF" on the same line.
    std::vector<std::string_view> counts(lines[0].begin() + 1, lines[0].end());
    // `next` is the first line not yet used: it stays 1 for "OFF 8 6 12" and becomes 2 when the
    // counts have a line of their own.
    size_t next = 1;
    if (counts.empty() && lines.size() > 1)
        counts = lines[next++];
    if (counts.size() < 2)
        throw FormatError("OFF file without vertex and face counts");
    const uint64_t vertexCount = parseCount(counts[0], "OFF vertex count");
    const uint64_t faceCount = parseCount(counts[1], "OFF face count");
    const uint64_t remaining = lines.size() - next;
    // Each vertex and face takes one line, so counts beyond the remaining lines are refused before
    // reserve() acts on them. Subtracting instead of adding the counts avoids overflow, and the
    // first test keeps the difference from wrapping below zero.
    if (vertexCount > remaining || faceCount > remaining - vertexCount)
        throw FormatError("OFF counts exceed the lines of the file");
    auto mesh = std::make_unique<Mesh>();
    mesh->vertices().reserve(vertexCount);
    for (uint64_t i = 0; i < vertexCount; ++i) {
        const auto &tokens = lines[next++];
        if (tokens.size() < 3)
            throw FormatError("OFF vertex with fewer than three coordinates");
        mesh->vertices().push_back(parseVector(tokens, 0, "OFF coordinate"));
    }
    for (uint64_t i = 0; i < faceCount; ++i) {
        const auto &tokens = lines[next++];
        const uint64_t corners = parseCount(tokens[0], "OFF face size");
        if (corners + 1 > tokens.size())
            throw FormatError("OFF face with fewer indices than its size");
        std::vector<uint32_t> polygon;
        for (uint64_t k = 1; k <= corners; ++k) {
            const uint64_t index = parseCount(tokens[k], "OFF face index");
            // OFF indices start at 0, unlike those of OBJ, so the vertex count itself is already
            // out of range.
            if (index >= vertexCount)
                throw FormatError("OFF face index out of range");
            polygon.push_back(uint32_t(index));
        }
        addFan(*mesh, polygon);
    }
    return mesh;
}

std::string writeOff(const Mesh &mesh)
{
    // The 0 stands in the place of the edge count, which readOff() does not use. Normals are not
    // written.
    std::string out
        = fmt::format("OFF\n{} {} 0\n", mesh.numberOfVertices(), mesh.numberOfTriangles());
    for (const Eigen::Vector3d &v : mesh.vertices())
        out += fmt::format("{} {} {}\n", v.x(), v.y(), v.z());
    for (const Mesh::Triangle &t : mesh.triangles())
        out += fmt::format("3 {} {} {}\n", t[0], t[1], t[2]);
    return out;
}

}  // namespace

// Expects lower case without the dot: "stl" matches, "STL" and ".stl" do not.
std::optional<Format> formatOfExtension(std::string_view extension)
{
    if (extension == "stl")
        return Format::Stl;
    if (extension == "obj")
        return Format::Obj;
    if (extension == "off")
        return Format::Off;
    if (extension == "ply")
        return Format::Ply;
    return std::nullopt;
}

std::unique_ptr<Mesh> read(Format format, std::string_view bytes)
{
    std::unique_ptr<Mesh> mesh;
    switch (format) {
    case Format::Stl:
        mesh = readStl(bytes);
        break;
    case Format::Obj:
        mesh = readObj(bytes);
        break;
    case Format::Off:
        mesh = readOff(bytes);
        break;
    case Format::Ply:
        mesh = readPly(bytes);
        break;
    }
    // Triangle corners are uint32_t, so vertices beyond that range could not be addressed.
    if (mesh->vertices().size() > uint64_t(UINT32_MAX))
        throw FormatError("too many vertices");
    return mesh;
}

// `binary` is passed on for STL and PLY; OBJ and OFF are written as text either way.
std::string write(Format format, const Mesh &mesh, bool binary)
{
    switch (format) {
    case Format::Stl:
        return writeStl(mesh, binary);
    case Format::Obj:
        return writeObj(mesh);
    case Format::Off:
        return writeOff(mesh);
    case Format::Ply:
        return writePly(mesh, binary);
    }
    return {};
}

}  // namespace Quarvex::MeshFormats
