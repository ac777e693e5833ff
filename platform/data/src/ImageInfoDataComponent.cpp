/*
 * Compares two components by writing each pair of parameters, matched by position, into temporary
 * property sets and comparing those, so the same parameters in a different order can count as
 * unequal.
 */
#include <Quarvex/Data/ImageInfoDataComponent.h>

namespace Quarvex {

std::string ImageInfoDataComponent::id() const
{
    return "ImageInfoDataComponent";
}

bool ImageInfoDataComponent::operator==(const ImageInfoDataComponent &other) const
{
    const auto &mine = parameters();
    const auto &theirs = other.parameters();
    if (mine.size() != theirs.size())
        return false;
    for (size_t i = 0; i < mine.size(); ++i) {
        Properties a, b;
        mine[i]->writeTo(a);
        theirs[i]->writeTo(b);
        if (a != b)
            return false;
    }
    return true;
}

}  // namespace Quarvex
