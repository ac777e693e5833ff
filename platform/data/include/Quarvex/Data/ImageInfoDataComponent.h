/*
 * Holds descriptive values about an image set as named parameters, each built with its key, its
 * default and the owning component. No configure() or configuration() is declared here, so storing
 * the fields is left to the base classes, while equality is this class's own.
 */
#pragma once

#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Data/DataComponent.h>

#include <string>

namespace Quarvex {

/// Patient, study and series information of an image set (DICOM-style texts; dates "yyyyMMdd").
class ImageInfoDataComponent : public DataComponent<ImageInfoDataComponent>
{
public:
    enum Sex : int { Unset = 0, Male = 1, Female = 2, Other = 3 };

    Parameter<std::string> patientId{"patientId", {}, this};
    Parameter<std::string> patientName{"patientName", {}, this};
    // Held as a plain int, so the type itself does not confine it to the four Sex values.
    Parameter<int> patientSex{"patientSex", Unset, this};
    Parameter<std::string> patientBirthDate{"patientBirthDate", {}, this};
    Parameter<std::string> comment{"comment", {}, this};
    Parameter<std::string> studyId{"studyId", {}, this};
    Parameter<std::string> studyInstanceUid{"studyInstanceUid", {}, this};
    Parameter<std::string> studyDate{"studyDate", {}, this};
    Parameter<std::string> studyTime{"studyTime", {}, this};
    Parameter<std::string> studyDescription{"studyDescription", {}, this};
    Parameter<std::string> seriesInstanceUid{"seriesInstanceUid", {}, this};
    // Text, not a number: sorted as strings, "10" comes before "9".
    Parameter<std::string> seriesNumber{"seriesNumber", {}, this};
    Parameter<std::string> seriesDate{"seriesDate", {}, this};
    Parameter<std::string> seriesTime{"seriesTime", {}, this};
    Parameter<std::string> seriesDescription{"seriesDescription", {}, this};
    Parameter<std::string> frameOfReferenceUid{"frameOfReferenceUid", {}, this};

    std::string id() const override;

    bool operator==(const ImageInfoDataComponent &other) const;
};

}  // namespace Quarvex
