/*
 * Translates between modality values and text. Several texts may lead to one modality, but each
 * modality has a single display name, so text does not always survive a round trip: "MR" becomes
 * MRI and comes back as "MRI". Every display name does lead back to its own modality.
 */
#include <Quarvex/Data/Modality.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace Quarvex {

namespace {

std::string toUpperAscii(std::string text)
{
    // The parameter is unsigned char because toupper() is undefined for negative values other than
    // EOF, which a plain char can produce for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

}  // namespace

std::string modalityString(Modality modality)
{
    switch (modality) {
    case Modality::NA:
        return {};
    case Modality::XRay:
        return "X-Ray";
    case Modality::CT:
        return "CT";
    case Modality::MRI:
        return "MRI";
    case Modality::Ultrasound:
        return "Ultrasound";
    case Modality::Video:
        return "Video";
    case Modality::NM:
        return "NM";
    case Modality::OCT:
        return "OCT";
    case Modality::Label:
        return "Labels";
    }
    // Without a default label in the switch, compilers can warn when a new enumerator is not
    // handled.
    return {};
}

Modality stringToModality(const std::string &text)
{
    // Display names first, then the DICOM (0008,0060) codes that map onto a modality.
    static const std::pair<const char *, Modality> kNames[]
        = {{"X-RAY", Modality::XRay},    {"CT", Modality::CT},
           {"MRI", Modality::MRI},       {"ULTRASOUND", Modality::Ultrasound},
           {"VIDEO", Modality::Video},   {"NM", Modality::NM},
           {"OCT", Modality::OCT},       {"LABELS", Modality::Label},
           {"CR", Modality::XRay},       {"DX", Modality::XRay},
           {"XA", Modality::XRay},       {"RF", Modality::XRay},
           {"MG", Modality::XRay},       {"MR", Modality::MRI},
           {"US", Modality::Ultrasound}, {"PT", Modality::NM},
           {"OPT", Modality::OCT},       {"SEG", Modality::Label}};
    // Only the input is converted, so table entries must be in upper case to be found. "x-ray"
    // matches as "X-RAY", while " CT" with a leading space does not match.
    const std::string upper = toUpperAscii(text);
    for (const auto &[name, modality] : kNames) {
        if (upper == name)
            return modality;
    }
    return Modality::NA;
}

}  // namespace Quarvex
