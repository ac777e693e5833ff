/*
 * Takes stored values over the page's current ones key by key, leaving a setting as it is where
 * its key is missing or its value fails a range check, and converts between slider steps and tile
 * sizes.
 */
#include "views/database/DatabasePageSettings.h"

#include <Quarvex/Core/Properties.h>

#include <cstdint>

namespace Quarvex {

void DatabasePageSettings::configure(const Properties *properties)
{
    if (!properties)
        return;
    int32_t number = 0;
    bool flag = false;
    std::string text;
    // sortModeCount must already include the tag modes: with its default of 8, a stored mode 8 is
    // not taken and the current sort stays.
    if (properties->param("sortMode", number) && number >= 0 && number < sortModeCount)
        sortMode = number;
    if (properties->param("reverseSort", flag))
        reverseSort = flag;
    if (properties->param("textFilter", text))
        textFilter = text;
    if (properties->param("annotationFilter", number))
        annotationFilter = number;
    if (properties->param("commentFilter", number))
        commentFilter = number;
    if (properties->param("showLabelThumbnails", flag))
        showLabelThumbnails = flag;
    // The trip through the slider snaps the size to a step: 353 gives 253 * 100 / 500 = 50, which
    // gives 350.
    if (properties->param("thumbnailSize", number) && number >= kMinThumbnailSize
        && number <= kMaxThumbnailSize)
        thumbnailSize = thumbnailSizeForSlider(sliderForThumbnailSize(number));
}

int thumbnailSizeForSlider(int sliderValue)
{
    // In single precision, as the size has always been computed from the slider.
    return int(float(sliderValue) / 100.0f * 500.0f + 100.0f);
}

int sliderForThumbnailSize(int size)
{
    return (size - DatabasePageSettings::kMinThumbnailSize) * 100 / 500;
}

}  // namespace Quarvex
