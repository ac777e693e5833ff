#pragma once

namespace Quarvex::Resources {

/// Registers the compiled-in resources (":/kx/style/...", ":/kx/<icon>", ":/AppLogo.png"); safe to
/// call more than once. Code that reads them calls it first, so a static link never drops them.
void init();

}  // namespace Quarvex::Resources
