#pragma once

#include <Quarvex/Data/AlignedBox.h>
#include <Quarvex/Data/Data.h>

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

/// A triangle surface: vertices in world millimetres, triangles as vertex indices, and optional
/// per-vertex normals and RGBA colours (0..1). An optional array is either empty or holds one
/// entry per vertex.
class Mesh : public Data
{
public:
    using Triangle = std::array<uint32_t, 3>;

    Mesh();
    ~Mesh() override;

    Kind kind() const override { return Kind::Mesh; }

    std::vector<Eigen::Vector3d> &vertices() { return m_vertices; }
    const std::vector<Eigen::Vector3d> &vertices() const { return m_vertices; }
    std::vector<Triangle> &triangles() { return m_triangles; }
    const std::vector<Triangle> &triangles() const { return m_triangles; }
    std::vector<Eigen::Vector3d> &normals() { return m_normals; }
    const std::vector<Eigen::Vector3d> &normals() const { return m_normals; }
    std::vector<Eigen::Vector4d> &colors() { return m_colors; }
    const std::vector<Eigen::Vector4d> &colors() const { return m_colors; }

    int numberOfVertices() const { return int(m_vertices.size()); }
    int numberOfTriangles() const { return int(m_triangles.size()); }
    bool hasNormals() const { return !m_normals.empty(); }
    bool hasColors() const { return !m_colors.empty(); }

    /// Every triangle index names a vertex and the optional arrays are empty or complete.
    bool isValid() const;
    /// Box of all vertices (empty for a mesh without vertices).
    Geometry::AlignedBox bounds() const;
    /// Unit normal of a triangle from its winding (right hand); zero for a degenerate one.
    Eigen::Vector3d triangleNormal(int triangle) const;
    /// Fills normals() with the area-weighted average of the adjacent triangles' normals.
    void computeVertexNormals();

    /// Deep copy with name, modality, properties and components.
    std::unique_ptr<Mesh> clone() const;

private:
    std::vector<Eigen::Vector3d> m_vertices;
    std::vector<Triangle> m_triangles;
    std::vector<Eigen::Vector3d> m_normals;
    std::vector<Eigen::Vector4d> m_colors;
};

}  // namespace Quarvex
