#pragma once

#include "views/database/DatabaseLogic.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Parameter.h>

#include <string>

namespace Quarvex {

/// The database page's own settings, as the project file keeps them in its "database" block:
/// sort, the text, annotation and comment filters, label-map thumbnails and the tile size. The
/// page's controls are bound to these values and the page follows their changes; the tag and
/// licence filters keep their state in their own records (sub-blocks "tagFilter" and
/// "licenseFilter", written by the page beside these). GUI thread.
class DatabasePageSettings : public Configurable
{
public:
    static constexpr int kMinThumbnailSize = 100;
    static constexpr int kMaxThumbnailSize = 600;

    Parameter<int> sortMode{"sortMode", SortByName, this};
    Parameter<bool> reverseSort{"reverseSort", false, this};
    Parameter<std::string> textFilter{"textFilter", "", this};
    /// 0 all, 1 with annotations, 2 without.
    Parameter<int> annotationFilter{"annotationFilter", 0, this};
    /// 0 all, 1 with comments, 2 without.
    Parameter<int> commentFilter{"commentFilter", 0, this};
    Parameter<bool> showLabelThumbnails{"showLabelThumbnails", true, this};
    /// The tile edge in pixels, a step of the size slider (see thumbnailSizeForSlider).
    Parameter<int> thumbnailSize{"thumbnailSize", 350, this};

    /// How many sort modes the page offers (the fixed ones and one per tag); a stored mode past
    /// them is not taken.
    int sortModeCount = kFirstTagSortMode;

    /// Takes the keys present; a sort mode the page does not offer and a tile size outside 100
    /// to 600 pixels keep the current values, and a size between two slider steps becomes the
    /// lower step.
    void configure(const Properties *properties) override;
};

/// The tile edge for a value of the size slider (0 to 100): 100 + 5 x the value.
int thumbnailSizeForSlider(int sliderValue);
/// The slider value for a tile edge of 100 to 600 pixels (sizes between steps round down).
int sliderForThumbnailSize(int size);

}  // namespace Quarvex
