#pragma once

#include <string>

/// Damaged PNG and JPEG files are found here before ITK reads them: ITK's PNG reader lets libpng
/// end the process on a damaged header, and its JPEG reader can crash on a broken stream. Each
/// check decodes the whole file with the library's errors caught, applying the conversions ITK
/// applies, so a file that passes is one ITK reads without error.
namespace Quarvex::IO::Pictures {

/// "" when the PNG file decodes completely; else why not, for the user.
std::string checkPng(const std::string &path);
/// "" when the JPEG file decodes completely (a stream that ends early counts as damaged); else
/// why not, for the user.
std::string checkJpeg(const std::string &path);

}  // namespace Quarvex::IO::Pictures
