/*
 * Reads and writes PLY meshes in ASCII and binary little-endian encoding. readPly parses the text
 * header into a list of elements with typed properties, then walks them in header order over one
 * BodyReader, whose position is the state they share. The body has no markers between values, so
 * each reading or skipping function must consume exactly what its element declares, or what
 * follows is misread. Face indices are checked against the vertices stored so far, so the vertex
 * element must come before faces with corners. writePly emits the header and then a body in the
 * same property order.
 */
#include "MeshFormatsDetail.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace Quarvex::MeshFormats::Detail {

namespace {

enum class Scalar { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

// Accepts both spellings of a PLY type, so "uchar" and "uint8" give the same Scalar. Names are
// case-sensitive, and an unknown one throws because its size, and so the position of later binary
// values, could not be known.
Scalar scalarOf(std::string_view name)
{
    if (name == "char" || name == "int8")
        return Scalar::Int8;
    if (name == "uchar" || name == "uint8")
        return Scalar::UInt8;
    if (name == "short" || name == "int16")
        return Scalar::Int16;
    if (name == "ushort" || name == "uint16")
        return Scalar::UInt16;
    if (name == "int" || name == "int32")
        return Scalar::Int32;
    if (name == "uint" || name == "uint32")
        return Scalar::UInt32;
    if (name == "float" || name == "float32")
        return Scalar::Float32;
    if (name == "double" || name == "float64")
        return Scalar::Float64;
    throw FormatError(fmt::format("unknown PLY property type \"{}\"", std::string(name)));
}

size_t sizeOf(Scalar s)
{
    switch (s) {
    case Scalar::Int8:
    case Scalar::UInt8:
        return 1;
    case Scalar::Int16:
    case Scalar::UInt16:
        return 2;
    case Scalar::Int32:
    case Scalar::UInt32:
    case Scalar::Float32:
        return 4;
    case Scalar::Float64:
        return 8;
    }
    return 1;
}

// One value, or one counted list, in each record of an element. countType has meaning for lists,
// where it is the type of the length stored before the entries.
struct Property
{
    std::string name;
    Scalar type = Scalar::Float32;
    bool isList = false;
    Scalar countType = Scalar::UInt8;
};

struct Element
{
    std::string name;
    uint64_t count = 0;
    std::vector<Property> properties;
};

/// Reads values in file order from either body encoding, with bounds checks.
class BodyReader
{
public:
    BodyReader(std::string_view body, bool binary)
        : m_body(body)
        , m_binary(binary)
    {
        // ASCII values are consumed as whitespace-separated tokens, so line breaks carry no
        // meaning. The tokens are views into the body, whose bytes must outlive the reader.
        if (!binary)
            m_tokens = splitWhitespace(body);
    }

    double next(Scalar type)
    {
        if (!m_binary) {
            if (m_token >= m_tokens.size())
                throw FormatError("PLY body ends early");
            return parseNumber(m_tokens[m_token++], "PLY value");
        }
        const size_t size = sizeOf(type);
        // The offset stays at or below the body size because it advances after this check, which
        // also keeps the subtraction in capacity() from wrapping.
        if (m_offset + size > m_body.size())
            throw FormatError("PLY body ends early");
        double value = 0.0;
        switch (type) {
        case Scalar::Int8:
            value = readLittleEndian<int8_t>(m_body, m_offset);
            break;
        case Scalar::UInt8:
            value = readLittleEndian<uint8_t>(m_body, m_offset);
            break;
        case Scalar::Int16:
            value = readLittleEndian<int16_t>(m_body, m_offset);
            break;
        case Scalar::UInt16:
            value = readLittleEndian<uint16_t>(m_body, m_offset);
            break;
        case Scalar::Int32:
            value = readLittleEndian<int32_t>(m_body, m_offset);
            break;
        case Scalar::UInt32:
            value = readLittleEndian<uint32_t>(m_body, m_offset);
            break;
        case Scalar::Float32:
            value = readLittleEndian<float>(m_body, m_offset);
            break;
        case Scalar::Float64:
            value = readLittleEndian<double>(m_body, m_offset);
            break;
        }
        m_offset += size;
        if (!std::isfinite(value))
            throw FormatError("PLY value is not finite");
        return value;
    }

    /// Upper bound of the records still readable when each takes at least `minimum` bytes or
    /// tokens; guards allocations against inflated counts.
    uint64_t capacity(uint64_t minimum) const
    {
        // With 120 bytes left and records of at least 12 bytes, at most 10 records can follow.
        const uint64_t left = m_binary ? m_body.size() - m_offset : m_tokens.size() - m_token;
        return minimum == 0 ? left : left / minimum;
    }

private:
    std::string_view m_body;
    bool m_binary;
    size_t m_offset = 0;
    std::vector<std::string_view> m_tokens;
    size_t m_token = 0;
};

// Position of the first scalar property of that name, or -1. Lists are passed over because
// readVertices keeps no value for them.
int indexOf(const Element &element, std::string_view name)
{
    for (size_t i = 0; i < element.properties.size(); ++i) {
        if (element.properties[i].name == name && !element.properties[i].isList)
            return int(i);
    }
    return -1;
}

/// Colour components stored as integers are 0..255.
double colorValue(double value, Scalar type)
{
    return (type == Scalar::Float32 || type == Scalar::Float64) ? value : value / 255.0;
}

void readVertices(const Element &element, BodyReader &reader, Mesh &mesh)
{
    const int x = indexOf(element, "x"), y = indexOf(element, "y"), z = indexOf(element, "z");
    if (x < 0 || y < 0 || z < 0)
        throw FormatError("PLY vertices without x, y and z");
    const int nx = indexOf(element, "nx"), ny = indexOf(element, "ny"), nz = indexOf(element, "nz");
    const int r = indexOf(element, "red"), g = indexOf(element, "green"),
              b = indexOf(element, "blue"), a = indexOf(element, "alpha");
    // Normals and colours are taken when their components are complete, decided once for the
    // element, so each array gets one entry per vertex or stays untouched. With nx and ny but no
    // nz, the two values are read and dropped. Alpha is optional and defaults to 1.0.
    const bool normals = nx >= 0 && ny >= 0 && nz >= 0;
    const bool colors = r >= 0 && g >= 0 && b >= 0;
    // One slot per property, reused for each vertex. Slots of list properties keep 0.0 and are not
    // looked up, since indexOf ignores lists.
    std::vector<double> values(element.properties.size());
    for (uint64_t i = 0; i < element.count; ++i) {
        for (size_t p = 0; p < element.properties.size(); ++p) {
            const Property &property = element.properties[p];
            if (property.isList) {
                const double n = reader.next(property.countType);
                for (int64_t k = 0; k < int64_t(n); ++k)
                    reader.next(property.type);
            } else {
                values[p] = reader.next(property.type);
            }
        }
        mesh.vertices().emplace_back(values[size_t(x)], values[size_t(y)], values[size_t(z)]);
        if (normals)
            mesh.normals().emplace_back(values[size_t(nx)], values[size_t(ny)], values[size_t(nz)]);
        if (colors) {
            const auto c = [&](int p) {
                return colorValue(values[size_t(p)], element.properties[size_t(p)].type);
            };
            mesh.colors().emplace_back(c(r), c(g), c(b), a >= 0 ? c(a) : 1.0);
        }
    }
}

void readFaces(const Element &element, BodyReader &reader, Mesh &mesh)
{
    // The corner list goes by either of two names; if several properties match, the last one is
    // used.
    int list = -1;
    for (size_t p = 0; p < element.properties.size(); ++p) {
        const Property &property = element.properties[p];
        if (property.isList
            && (property.name == "vertex_indices" || property.name == "vertex_index"))
            list = int(p);
    }
    if (list < 0)
        throw FormatError("PLY faces without vertex_indices");
    std::vector<uint32_t> polygon;
    for (uint64_t i = 0; i < element.count; ++i) {
        for (size_t p = 0; p < element.properties.size(); ++p) {
            const Property &property = element.properties[p];
            if (!property.isList) {
                reader.next(property.type);
                continue;
            }
            const double n = reader.next(property.countType);
            // An entry takes at least one byte or token, so a longer list cannot be complete.
            // Checking before the loop also keeps the conversion to int64_t in range.
            if (n < 0 || n > double(reader.capacity(1)))
                throw FormatError("PLY face list longer than the file");
            polygon.clear();
            for (int64_t k = 0; k < int64_t(n); ++k) {
                const double index = reader.next(property.type);
                if (int(p) != list)
                    continue;
                // Values arrive as double, which holds each 32-bit index exactly. ASCII text or a
                // floating list type can yield 1.5, which the floor comparison refuses. With 8
                // vertices, 7 is the highest index that passes.
                if (index < 0 || index >= double(mesh.vertices().size())
                    || index != std::floor(index))
                    throw FormatError("PLY face index out of range");
                polygon.push_back(uint32_t(index));
            }
            // A quad 0 1 2 3 becomes the triangles (0, 1, 2) and (0, 2, 3).
            if (int(p) == list)
                addFan(mesh, polygon);
        }
    }
}

void skipElement(const Element &element, BodyReader &reader)
{
    for (uint64_t i = 0; i < element.count; ++i) {
        for (const Property &property : element.properties) {
            // A scalar counts as a list with one entry, so one loop serves both.
            const int64_t n = property.isList ? int64_t(reader.next(property.countType)) : 1;
            for (int64_t k = 0; k < n; ++k)
                reader.next(property.type);
        }
    }
}

/// Least bytes (binary) or tokens (ASCII) one record of the element takes.
uint64_t minimumRecordSize(const Element &element, bool binary)
{
    // A list counts with its length field alone, since it may be empty. A vertex of three floats
    // and four uchars needs 16 bytes in binary and 7 tokens in ASCII.
    uint64_t size = 0;
    for (const Property &property : element.properties)
        size += binary ? sizeOf(property.isList ? property.countType : property.type) : 1;
    // An element without properties reads nothing, yet the minimum of 1 still bounds its count by
    // the remaining body.
    return std::max<uint64_t>(size, 1);
}

}  // namespace

std::unique_ptr<Mesh> readPly(std::string_view bytes)
{
    const size_t headerEnd = bytes.find("end_header");
    if (bytes.substr(0, 3) != "ply" || headerEnd == std::string_view::npos)
        throw FormatError("not a PLY file");
    // The body starts after the line feed, so a carriage return before it is skipped as well. In a
    // binary body, a start one byte off would shift every value.
    const size_t bodyStart = bytes.find('\n', headerEnd);
    if (bodyStart == std::string_view::npos)
        throw FormatError("PLY header not terminated");
    bool binary = false;
    bool hasFormat = false;
    std::vector<Element> elements;
    for (std::string_view line : splitLines(bytes.substr(0, headerEnd))) {
        const std::vector<std::string_view> t = splitWhitespace(line);
        if (t.empty() || t[0] == "comment" || t[0] == "obj_info" || t[0] == "ply")
            continue;
        if (t[0] == "format" && t.size() >= 2) {
            if (t[1] == "ascii")
                binary = false;
            else if (t[1] == "binary_little_endian")
                binary = true;
            else
                throw FormatError(fmt::format("unsupported PLY format \"{}\"", std::string(t[1])));
            hasFormat = true;
        } else if (t[0] == "element" && t.size() == 3) {
            // An element line opens a new element, and the property lines that follow attach to
            // the last one opened.
            elements.push_back({std::string(t[1]), parseCount(t[2], "PLY element count"), {}});
        } else if (t[0] == "property" && !elements.empty() && t.size() == 3) {
            elements.back().properties.push_back({std::string(t[2]), scalarOf(t[1]), false, {}});
        } else if (t[0] == "property" && !elements.empty() && t.size() == 5 && t[1] == "list") {
            // For "property list uchar int vertex_indices", t[2] is the length type, t[3] the
            // entry type and t[4] the name.
            elements.back().properties.push_back(
                {std::string(t[4]), scalarOf(t[3]), true, scalarOf(t[2])});
        } else {
            throw FormatError(fmt::format("malformed PLY header line \"{}\"", std::string(line)));
        }
    }
    if (!hasFormat)
        throw FormatError("PLY header without format");

    auto mesh = std::make_unique<Mesh>();
    BodyReader reader(bytes.substr(bodyStart + 1), binary);
    bool hadVertices = false;
    for (const Element &element : elements) {
        // Checked against what is left at this point and before the reserve below, so a header
        // claiming billions of vertices over a short body throws instead of allocating.
        if (element.count > reader.capacity(minimumRecordSize(element, binary)))
            throw FormatError(
                fmt::format("PLY element \"{}\" count exceeds the file size", element.name));
        // A second vertex element falls through to skipElement; several face elements add to the
        // same triangle list.
        if (element.name == "vertex" && !hadVertices) {
            mesh->vertices().reserve(element.count);
            readVertices(element, reader, *mesh);
            hadVertices = true;
        } else if (element.name == "face") {
            mesh->triangles().reserve(element.count);
            readFaces(element, reader, *mesh);
        } else {
            skipElement(element, reader);
        }
    }
    return mesh;
}

std::string writePly(const Mesh &mesh, bool binary)
{
    std::string out = "ply\n";
    out += binary ? "format binary_little_endian 1.0\n" : "format ascii 1.0\n";
    out += fmt::format("element vertex {}\n", mesh.numberOfVertices());
    out += "property float x\nproperty float y\nproperty float z\n";
    if (mesh.hasNormals())
        out += "property float nx\nproperty float ny\nproperty float nz\n";
    if (mesh.hasColors())
        out += "property uchar red\nproperty uchar green\nproperty uchar blue\n"
               "property uchar alpha\n";
    out += fmt::format("element face {}\n", mesh.numberOfTriangles());
    out += "property list uchar int vertex_indices\nend_header\n";

    // Clamped first, so out-of-range colours saturate instead of wrapping: 1.2 gives 255, and 0.5
    // gives 127.5, rounded to 128.
    const auto byte
        = [](double c) { return uint8_t(std::lround(std::clamp(c, 0.0, 1.0) * 255.0)); };
    for (size_t i = 0; i < mesh.vertices().size(); ++i) {
        const Eigen::Vector3d &v = mesh.vertices()[i];
        if (binary) {
            for (int k = 0; k < 3; ++k)
                appendLittleEndian<float>(out, float(v[k]));
            if (mesh.hasNormals()) {
                for (int k = 0; k < 3; ++k)
                    appendLittleEndian<float>(out, float(mesh.normals()[i][k]));
            }
            if (mesh.hasColors()) {
                for (int k = 0; k < 4; ++k)
                    out.push_back(char(byte(mesh.colors()[i][k])));
            }
            continue;
        }
        out += fmt::format("{} {} {}", float(v.x()), float(v.y()), float(v.z()));
        if (mesh.hasNormals()) {
            const Eigen::Vector3d &n = mesh.normals()[i];
            out += fmt::format(" {} {} {}", float(n.x()), float(n.y()), float(n.z()));
        }
        if (mesh.hasColors()) {
            const Eigen::Vector4d &c = mesh.colors()[i];
            // fmt prints uint8_t as a number, not as a character.
            out += fmt::format(" {} {} {} {}", byte(c[0]), byte(c[1]), byte(c[2]), byte(c[3]));
        }
        out += '\n';
    }
    for (const Mesh::Triangle &t : mesh.triangles()) {
        if (binary) {
            // The uchar length of the list and three int indices make 13 bytes per triangle.
            out.push_back(char(3));
            for (uint32_t index : t)
                appendLittleEndian<int32_t>(out, int32_t(index));
        } else {
            out += fmt::format("3 {} {} {}\n", t[0], t[1], t[2]);
        }
    }
    return out;
}

}  // namespace Quarvex::MeshFormats::Detail
