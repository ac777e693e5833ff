#pragma once

#include <string>

/// Damaged PNG, JPEG and TIFF files are found here before ITK reads them: ITK's PNG reader lets
/// libpng end the process on a damaged header, its JPEG reader can crash on a broken stream, and
/// its TIFF reader leaks on a strip it cannot read and spends seconds and hundreds of megabytes on
/// fields that claim more values than the file holds. Each check decodes the whole file with the
/// library's errors caught, so a file that passes is one ITK reads without error.
namespace Quarvex::IO::Pictures {

/// "" when the PNG file decodes completely; else why not, for the user.
std::string checkPng(const std::string &path);
/// "" when the JPEG file decodes completely (a stream that ends early counts as damaged); else
/// why not, for the user.
std::string checkJpeg(const std::string &path);
/// "" when every field of the TIFF file lies inside it, its pages claim no more pixels than it
/// can hold, and every strip or tile of every page decodes; else why not, for the user.
std::string checkTiff(const std::string &path);

}  // namespace Quarvex::IO::Pictures
