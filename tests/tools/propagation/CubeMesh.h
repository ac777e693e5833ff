#pragma once

// A closed surface for the mesh imports of the tests.

#include <QFile>
#include <QString>

#include <Eigen/Core>

#include <array>

namespace Quarvex::Testing {

/// Writes an ASCII STL cube between `lo` and `hi` (world millimetres); false when the file could
/// not be written.
inline bool writeCube(const QString &path, const Eigen::Vector3d &lo, const Eigen::Vector3d &hi)
{
    const auto corner = [&](int i) {
        return Eigen::Vector3d(i & 1 ? hi.x() : lo.x(), i & 2 ? hi.y() : lo.y(),
                               i & 4 ? hi.z() : lo.z());
    };
    // Two triangles per face, by corner index.
    const int faces[6][4]
        = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    QString text = "solid cube\n";
    for (const auto &f : faces)
        for (const auto &tri : {std::array<int, 3>{f[0], f[1], f[2]}, {f[0], f[2], f[3]}}) {
            text += "facet normal 0 0 0\nouter loop\n";
            for (int c : tri) {
                const Eigen::Vector3d p = corner(c);
                text += QString("vertex %1 %2 %3\n").arg(p.x()).arg(p.y()).arg(p.z());
            }
            text += "endloop\nendfacet\n";
        }
    text += "endsolid cube\n";
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) > 0;
}

}  // namespace Quarvex::Testing
