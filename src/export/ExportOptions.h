#pragma once

#include "views/database/DatasetLicenseFilterState.h"
#include "views/database/TagFilterState.h"

#include <Quarvex/Core/Configurable.h>

#include <QString>

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace Quarvex {

class DataDescriptor;
class Project;

namespace IO {
struct OutputFormat;
}

namespace Export {

/// Which annotations become the exported labels.
enum ExportType : int32_t {
    NoExportType = 0,
    LabelMapLayer = 1,    ///< a label-map layer, by index
    TagsEncoding = 2,     ///< a tags entry of the label encodings
    AnnotationLayer = 16  ///< a geometric-annotation layer, by index
};

/// Every setting of one export of project data as training data, with its persisted form (a
/// property tree, also written as "export_options.xml" by every export). A plain value.
class ExportOptions : public Configurable
{
public:
    struct FilteringOptions
    {
        /// In memory; the persisted numbers swap 2 and 3.
        enum Selection : int {
            AllDatasets = 0,
            CurrentlyVisible = 1,
            CurrentlySelected = 2,
            MatchingFilter = 3
        };

        Selection selection = AllDatasets;
        TagFilterState customDataFilter;
        bool exportOnlyLabeled = false;
        bool exportOnlyLabeledFrames = false;
        /// Empty: every licence; "" stands for datasets without a licence.
        DatasetLicenseFilterState licenseFilter;
    };

    struct LabelEncodingOptions
    {
        struct PixelwiseEncodingOptions
        {
            /// Output value of each label of the layer, in the layer's label order.
            std::vector<uint8_t> values;
        };
        struct GeometricAnnotationsEncodingOptions
        {
            enum Mode : int {
                LandmarksAsLabelMap = 0,
                LandmarksAsMultiChannelBlobs = 1,
                LandmarksAsCoordinates = 2,
                BoundingBoxesAsLabelMap = 3,
                BoundingBoxesAsCornerCoordinates = 4,
                LineMeasurementAsCornerCoordinates = 5
            };
            Mode mode = LandmarksAsLabelMap;
            double radius = 5.0;  ///< mm
            bool sharp = false;
            /// Output value of each annotation type of the layer, in type order.
            std::vector<uint8_t> values;
        };
        struct TagsEncodingOptions
        {
            struct Encoding
            {
                TagFilterState filter;
                uint8_t value = 0;
            };
            /// The first matching entry decides.
            std::vector<Encoding> encodings;
        };
        struct ActiveExportType
        {
            ExportType type = NoExportType;
            int32_t index = 0;
        };

        std::vector<PixelwiseEncodingOptions> pixelwise;
        std::vector<GeometricAnnotationsEncodingOptions> geometricAnnotations;
        std::vector<TagsEncodingOptions> tags;
        ActiveExportType activeExportType;
    };

    struct SplittingOptions
    {
        enum SplitMode : int { Random = 0, CrossValidation = 1, Tags = 2 };

        SplitMode splitMode = Random;
        int splitProportion = 50;  ///< percent of the datasets that go to training
        int splitRandomSeed = 42;
        int splitNumber = 1;
        TagFilterState balanceDataFilter;
        int splitRandomSeedCV = 42;
        int foldsNumber = 5;
        TagFilterState trainingSetFilter;
        TagFilterState validationSetFilter;
    };

    enum ResamplingTarget : int { TargetSpacing = 0, TargetSize = 1 };

    ExportOptions() = default;
    ExportOptions(const ExportOptions &) = default;
    ExportOptions &operator=(const ExportOptions &) = default;
    ~ExportOptions() override;

    /// Reads what the tree holds; a missing or unusable entry is logged and keeps the field.
    void configure(const Properties *properties) override;
    /// Appends the 38 entries of the persisted form in their fixed order.
    void configuration(Properties *properties) const override;

    /// A format is chosen.
    bool isValid() const;
    /// The chosen format can store every dataset's image (true for none when a format is set).
    bool isImageFormatCompatible(const std::vector<DataDescriptor *> &datasets) const;
    /// Every tag filter fits the project's current tags.
    bool areTagFiltersValid(const Project &project) const;
    /// The encodings fit the project's layers and their labels or annotation types.
    bool areLayersValid(const Project &project) const;

    QString outputFolder;
    FilteringOptions filtering;
    bool exportOnlyROI = false;
    bool exportSingleFile = false;
    bool exportLabelmapOnly = false;
    bool splitMultiImages = false;
    bool applyShiftScale = false;
    bool preservePatientInformation = false;
    bool useDatasetNameAsFilename = false;
    /// 2D images only: keep the current direction of the Y axis.
    bool keepOrientationY = true;
    bool exportLeftHandedNifti = false;
    bool exportOriginalPixelValueNifti = false;
    /// A row of IO::outputFormats() (not owned); null while no format is chosen.
    const IO::OutputFormat *imageFormat = nullptr;
    LabelEncodingOptions labelEncoding;
    bool splitDatasets = false;
    SplittingOptions splitting;
    bool runScript = false;
    QString scriptPath;
    bool resampling = false;
    ResamplingTarget resamplingTarget = TargetSpacing;
    Eigen::Vector3d resamplingResolution = Eigen::Vector3d(1.0, 1.0, 1.0);  ///< mm
    Eigen::Vector3i resamplingSize = Eigen::Vector3i(128, 128, 128);        ///< pixels
    /// Burn a rotation of the patient orientation into the voxels (3D images).
    bool applyTransformation = false;
    /// 0 zero, 1 mirror, 2 repeat border value.
    int resamplingImagePaddingMode = 0;
    /// Persisted and carried along; the export does not read it (label maps are never baked).
    int resamplingLabelsPaddingMode = 0;
};

}  // namespace Export
}  // namespace Quarvex
