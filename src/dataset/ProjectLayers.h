#pragma once

#include "dataset/GeometricAnnotationKind.h"

#include <Quarvex/Core/Configurable.h>

#include <QString>

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace Quarvex {

class Properties;

/// The layer definitions of a project; the project class derives from this so that its users
/// spell them Project::TypeSpecificData<Project::PixelwiseLabelType> and so on.
struct ProjectLayers
{
    /// One label of a label-map layer.
    struct PixelwiseLabelType
    {
        int32_t id = -1;  ///< server id; 0 for the Background entry, -1 when it has none
        QString name;
        uint8_t value = 0;                                ///< the label value in the label map
        Eigen::Vector4d color = Eigen::Vector4d::Zero();  ///< RGBA, each 0..1

        bool operator==(const PixelwiseLabelType &other) const;
        bool operator!=(const PixelwiseLabelType &other) const { return !(*this == other); }
    };

    /// One annotation type of an annotation layer.
    struct GeometricAnnotationType
    {
        int32_t id = -1;  ///< server id; -1 when read from a project file, which does not keep it
        QString name;
        Eigen::Vector4d color = Eigen::Vector4d::Zero();  ///< RGBA, each 0..1
        GeometricAnnotationKind kind = GeometricAnnotationKind::Landmark;

        /// Compares name, colour and kind; the server id does not take part.
        bool operator==(const GeometricAnnotationType &other) const;
        bool operator!=(const GeometricAnnotationType &other) const { return !(*this == other); }
    };

    template <class T> class TypeSpecificData;
};

/// A label-map layer (T = PixelwiseLabelType) or an annotation layer (T = GeometricAnnotationType)
/// of a project. A label-map layer always starts with the Background entry (value 0).
template <class T> class ProjectLayers::TypeSpecificData : public Configurable
{
public:
    /// An empty id draws a new one. A label-map layer puts the Background in front of the given
    /// labels and throws std::runtime_error "Duplicate label value" when a value repeats.
    TypeSpecificData(QString name, QString id, std::vector<T> types);
    /// Restores a layer from its project-file block; throws std::runtime_error on a bad block.
    explicit TypeSpecificData(const Properties &block);

    /// Always throws: a layer is restored only through the block constructor.
    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;

    const QString &name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    const QString &id() const { return m_id; }
    const QString &identifier() const { return m_id; }
    const std::vector<T> &types() const { return m_types; }
    std::vector<T> &types() { return m_types; }

    /// The layer's folder relative to the project folder ("labels/<id>" or
    /// "geometricAnnotations/<id>").
    QString directoryName() const;
    /// Only label-map layers get thumbnails.
    bool hasThumbnail() const;

    bool operator==(const TypeSpecificData &other) const;
    bool operator!=(const TypeSpecificData &other) const { return !(*this == other); }

private:
    QString m_name;
    QString m_id;
    std::vector<T> m_types;
};

extern template class ProjectLayers::TypeSpecificData<ProjectLayers::PixelwiseLabelType>;
extern template class ProjectLayers::TypeSpecificData<ProjectLayers::GeometricAnnotationType>;

}  // namespace Quarvex
