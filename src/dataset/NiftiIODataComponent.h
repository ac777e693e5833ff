#pragma once

#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Data/DataComponent.h>
#include <Quarvex/Data/ImageDescriptor.h>

#include <string>

namespace Quarvex {

/// NIfTI facts of an image that its loading changed: handedness and the file's pixel type.
class NiftiIODataComponent : public DataComponent<NiftiIODataComponent>
{
public:
    std::string id() const override;

    /// The file was stored left-handed and flipped along z on load.
    Parameter<bool> loadedLeftHanded{"loadedLeftHanded", false, this};
    /// Pixel type as stored in the file.
    Parameter<PixelType> originalDataType{"originalDataType", PixelType::UInt8, this};

    bool operator==(const NiftiIODataComponent &other) const;
};

}  // namespace Quarvex
