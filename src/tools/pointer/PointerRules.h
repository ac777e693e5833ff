#pragma once

#include "project/Project.h"

#include <Quarvex/Data/Statistics.h>

#include <QString>

#include <Eigen/Core>

#include <unordered_map>
#include <vector>

namespace Quarvex {

class DataSet;
class ImageInfoDataComponent;
class SharedImageSet;

/// The decisions of the "Pointer" tool's page that need no widget.
namespace Pointer {

/// One row of the "Image Information" box.
struct InfoRow
{
    QString caption;
    QString value;
};

/// The non-empty values of the component in groups (patient, study, series, then the frame of
/// reference); a group without any value is left out.
std::vector<std::vector<InfoRow>> imageInformationGroups(const ImageInfoDataComponent &info);

/// Whether the image's matrix scales (|det - 1| > 0.0001), so that areas and volumes differ from
/// what the voxel spacing alone says.
bool hasScalingMatrix(const Eigen::Matrix4d &matrix);

/// A label or annotation type that may get a row: its statistics key, name and colour.
struct Candidate
{
    int key = 0;
    QString name;
    Eigen::Vector4d color = Eigen::Vector4d::Zero();
};

/// The label types of a label-map layer, keyed by label value.
std::vector<Candidate> labelCandidates(const Project::PixelwiseLayer &layer);
/// The annotation types of an annotation layer, keyed by position + 1.
std::vector<Candidate> annotationCandidates(const Project::AnnotationLayer &layer);

/// One row of a statistics table.
struct StatisticsRow
{
    Candidate label;
    /// Pixel coordinates of the label (the image centre when the record has no position).
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
    QString size;  ///< area or volume with its unit
    QString mean, sd, min, max;
};

/// One row per candidate whose key has statistics, in candidate order.
std::vector<StatisticsRow> statisticsRows(const std::unordered_map<int, Statistics> &statistics,
                                          const std::vector<Candidate> &candidates,
                                          const SharedImageSet &image);

/// "Volumes" for an image of more than one slice, else "Areas".
QString sizeHeader(const SharedImageSet &image);

/// The dataset's shown frame (0 without a dataset or image).
int focusFrame(const DataSet *dataSet);

}  // namespace Pointer
}  // namespace Quarvex
