#pragma once

#include "MeshFormats.h"

#include <Eigen/Core>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Quarvex::MeshFormats::Detail {

/// Number from a whole token; throws FormatError naming `what` otherwise.
double parseNumber(std::string_view token, const char *what);
/// Non-negative integer from a whole token; throws FormatError naming `what` otherwise.
uint64_t parseCount(std::string_view token, const char *what);
/// Splits at ASCII whitespace.
std::vector<std::string_view> splitWhitespace(std::string_view text);
/// Lines without their line break ("\n" or "\r\n").
std::vector<std::string_view> splitLines(std::string_view text);

/// Appends triangles (first, i, i+1) of a polygon; throws for fewer than three corners.
void addFan(Mesh &mesh, const std::vector<uint32_t> &polygon);

/// Shares vertices of equal coordinates, as formats that store corners per triangle need.
class VertexMerger
{
public:
    explicit VertexMerger(Mesh &mesh)
        : m_mesh(mesh)
    {
    }
    uint32_t index(const Eigen::Vector3d &position);

private:
    struct Key
    {
        double x, y, z;
        bool operator==(const Key &o) const { return x == o.x && y == o.y && z == o.z; }
    };
    struct KeyHash
    {
        size_t operator()(const Key &k) const;
    };
    Mesh &m_mesh;
    std::unordered_map<Key, uint32_t, KeyHash> m_indices;
};

/// Little-endian scalar output, independent of the host's byte order.
template <class T> void appendLittleEndian(std::string &out, T value)
{
    static_assert(sizeof(T) <= 8);
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i)
        out.push_back(char((bits >> (8 * i)) & 0xFF));
}

/// Little-endian scalar input at `offset`; the caller has checked the bounds.
template <class T> T readLittleEndian(std::string_view bytes, size_t offset)
{
    uint64_t bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        bits |= uint64_t(uint8_t(bytes[offset + i])) << (8 * i);
    T value;
    std::memcpy(&value, &bits, sizeof(T));
    return value;
}

std::unique_ptr<Mesh> readPly(std::string_view bytes);
std::string writePly(const Mesh &mesh, bool binary);

}  // namespace Quarvex::MeshFormats::Detail
