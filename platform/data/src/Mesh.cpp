/*
 * Holds a triangle mesh as vertices, index triples and optional per-vertex normals and colours.
 * The normal computations index vertices without checks, so isValid() should hold before they are
 * called.
 */
#include <Quarvex/Data/Mesh.h>

#include <Eigen/Geometry>

namespace Quarvex {

Mesh::Mesh() = default;

Mesh::~Mesh() = default;

bool Mesh::isValid() const
{
    const size_t n = m_vertices.size();
    // Normals and colours may be absent, but if present they need one entry per vertex.
    if ((!m_normals.empty() && m_normals.size() != n)
        || (!m_colors.empty() && m_colors.size() != n))
        return false;
    for (const Triangle &t : m_triangles) {
        if (t[0] >= n || t[1] >= n || t[2] >= n)
            return false;
    }
    return true;
}

Geometry::AlignedBox Mesh::bounds() const
{
    Geometry::AlignedBox box;
    for (const Eigen::Vector3d &v : m_vertices)
        box.extend(v);
    return box;
}

Eigen::Vector3d Mesh::triangleNormal(int triangle) const
{
    const Triangle &t = m_triangles[size_t(triangle)];
    // Vertex order sets the direction: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1), and swapping two
    // corners flips it.
    const Eigen::Vector3d n
        = (m_vertices[t[1]] - m_vertices[t[0]]).cross(m_vertices[t[2]] - m_vertices[t[0]]);
    const double length = n.norm();
    // A triangle without area has no direction and yields the zero vector instead of a division by
    // zero.
    return length > 0.0 ? Eigen::Vector3d(n / length) : Eigen::Vector3d::Zero();
}

void Mesh::computeVertexNormals()
{
    // Starts from zero so that old normals do not leak into the sums.
    m_normals.assign(m_vertices.size(), Eigen::Vector3d::Zero());
    for (const Triangle &t : m_triangles) {
        // The unnormalised cross product weights each triangle by twice its area.
        const Eigen::Vector3d n
            = (m_vertices[t[1]] - m_vertices[t[0]]).cross(m_vertices[t[2]] - m_vertices[t[0]]);
        for (uint32_t index : t)
            m_normals[index] += n;
    }
    for (Eigen::Vector3d &n : m_normals) {
        const double length = n.norm();
        // Vertices used by no triangle, or whose contributions cancel out, keep a zero normal.
        if (length > 0.0)
            n /= length;
    }
}

std::unique_ptr<Mesh> Mesh::clone() const
{
    auto copy = std::make_unique<Mesh>();
    copy->copyBaseFrom(*this, true);
    copy->m_vertices = m_vertices;
    copy->m_triangles = m_triangles;
    copy->m_normals = m_normals;
    copy->m_colors = m_colors;
    return copy;
}

}  // namespace Quarvex
