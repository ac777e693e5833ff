#pragma once

#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Core/Parameter.h>

#include <Eigen/Core>

namespace Quarvex {

class SharedImageSet;

/// Simple whole-set operations: mode 6 crops by margins (voxels cut off at each end; the pose is
/// adjusted so that kept voxels stay where they were in the world), mode 10 — or the type
/// conversion flag with target type 10 — converts to unsigned 8 bit, clamping to 0..255.
class BasicImageProcessing : public Algorithm
{
public:
    enum Mode : int { Crop = 6, ConvertType = 10 };
    /// Target type codes of the conversion.
    enum TargetType : int { UInt8Target = 10 };

    /// `input` is not owned and must outlive the algorithm.
    explicit BasicImageProcessing(SharedImageSet *input);
    ~BasicImageProcessing() override;

    static bool createCompatible(const DataList &data, Algorithm **out);

    void compute() override;

    void setMode(int mode) { m_mode.setValue(mode); }
    /// True: the result is a new set in the output; false: the input changes.
    void setCreateNew(bool createNew) { m_createNew.setValue(createNew); }
    /// Margins in voxels cut off at the lower and the upper end of each axis.
    void setCropParams(const Eigen::Vector3i &lower, const Eigen::Vector3i &upper);
    void setTypeConversion(bool convert, int targetType = UInt8Target);

private:
    SharedImageSet *m_input;
    Parameter<int> m_mode{"mode", Crop, this};
    Parameter<bool> m_createNew{"createNew", true, this};
    Parameter<Eigen::Vector3i> m_cropLower{"cropLower", Eigen::Vector3i::Zero(), this};
    Parameter<Eigen::Vector3i> m_cropUpper{"cropUpper", Eigen::Vector3i::Zero(), this};
    Parameter<bool> m_convertType{"convertType", false, this};
    Parameter<int> m_targetType{"targetType", UInt8Target, this};
};

}  // namespace Quarvex
