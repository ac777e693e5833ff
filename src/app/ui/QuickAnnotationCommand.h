#pragma once

#include "app/Args.h"

#include <memory>

namespace Quarvex {

class QuarvexVindra;

/// The `annotate` command up to the event loop: the single-image window with the command's
/// project configuration, image, initial label map and export target. A target named by a link
/// is confirmed by the user before the first write. Throws std::runtime_error with the text for
/// the user.
std::unique_ptr<QuarvexVindra> startQuickAnnotation(const Vindra::Args::AnnotateCommand &command);

}  // namespace Quarvex
