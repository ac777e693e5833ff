#pragma once

namespace Quarvex::Vindra {

/// Registers the annotation tools of this build with the tool registry, once at start-up.
void registerBuiltinTools();

}  // namespace Quarvex::Vindra
