#pragma once

#include <Quarvex/Core/Properties.h>

#include <string>
#include <vector>

namespace Quarvex {

class SharedImageSet;

namespace Utils {

/// Whether the registration controls of the image registration panel are usable: a fixed image
/// set (the open dataset's image; null without a dataset) and a moving image set, each holding
/// exactly one image, whose focused images have the same number of channels and the same
/// dimension (2D or 3D).
bool registrationControlsEnabled(const SharedImageSet *fixed, const SharedImageSet *moving);

/// Offers or withdraws the choice "Affine" in the list of global registration models: removed
/// when present and `enabled` is false, appended at the end when missing and `enabled` is true.
void setAffineChoice(std::vector<std::string> &models, bool enabled);

/// The tree "ImageRegistration" of a global registration: rigid (6 parameters) or affine (12).
Properties linearRegistrationSettings(bool affine);
/// The tree "ImageRegistration" of a deformable registration with the panel's four values.
Properties deformableRegistrationSettings(int numLevels, int minLevel, int halfKernelSize,
                                          int maxIterations);

}  // namespace Utils
}  // namespace Quarvex
