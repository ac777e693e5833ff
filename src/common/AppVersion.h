#pragma once

namespace Quarvex::Vindra {

/// The application's version, the one place it is written: CMakeLists.txt reads the project's
/// version from this line, and every text that shows a version is built from it.
inline constexpr const char *kApplicationVersion = "1.2.0";

}  // namespace Quarvex::Vindra
