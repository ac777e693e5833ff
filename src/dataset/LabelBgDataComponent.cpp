/*
 * Supplies the identifying name of the temporary label map marker.
 */
#include "dataset/LabelBgDataComponent.h"

namespace Quarvex {

std::string LabelBgDataComponent::id() const
{
    return "LabelBgDataComponent";
}

}  // namespace Quarvex
