/*
 * Decides when two image sets can be registered, keeps the "Affine" entry of a model list, and
 * builds the parameter trees for linear and deformable registration. The functions share no state.
 * Both trees have one outline: "Mode" names the sub-tree that holds the values, next to a
 * "SimilarityMeasureFactory" node that gets no parameters here.
 */
#include "ImageRegistrationRules.h"

#include <Quarvex/Data/SharedImageSet.h>

#include <algorithm>

namespace Quarvex::Utils {

bool registrationControlsEnabled(const SharedImageSet *fixed, const SharedImageSet *moving)
{
    // Null sets are turned away before their size is read; the focused images are tested for null
    // separately below.
    if (!fixed || !moving || fixed->size() != 1 || moving->size() != 1)
        return false;
    const SharedImage *a = fixed->img(-1);
    const SharedImage *b = moving->img(-1);
    return a && b && a->descriptor().channels == b->descriptor().channels
           && a->descriptor().dimension() == b->descriptor().dimension();
}

void setAffineChoice(std::vector<std::string> &models, bool enabled)
{
    const auto it = std::find(models.begin(), models.end(), "Affine");
    // Both branches look at whether the entry is present, so repeated calls neither add it twice
    // nor erase at end().
    if (!enabled && it != models.end())
        models.erase(it);
    else if (enabled && it == models.end())
        models.push_back("Affine");
}

Properties linearRegistrationSettings(bool affine)
{
    Properties p("ImageRegistration");
    p.setParam("Mode", "Linear");
    Properties *linear = p.addSubProperties("Linear");
    linear->setParam("affine", affine);
    Properties *optimizer = linear->addSubProperties("Optimizer");
    optimizer->setParam("dim", affine ? 12 : 6);
    optimizer->setParam("type", 34);
    optimizer->setParam("updateOnlyIfBetter", true);
    p.addSubProperties("SimilarityMeasureFactory");
    return p;
}

Properties deformableRegistrationSettings(int numLevels, int minLevel, int halfKernelSize,
                                          int maxIterations)
{
    Properties p("ImageRegistration");
    p.setParam("Mode", "Demons");
    Properties *demons = p.addSubProperties("Demons");
    demons->setParam("numLevels", numLevels);
    demons->setParam("minLevel", minLevel);
    demons->setParam("halfKernelSize", halfKernelSize);
    demons->setParam("maxIterations", maxIterations);
    p.addSubProperties("SimilarityMeasureFactory");
    return p;
}

}  // namespace Quarvex::Utils
