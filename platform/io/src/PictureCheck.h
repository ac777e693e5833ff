#pragma once

#include <Quarvex/Core/Error.h>

#include <string>

/// Damaged PNG, JPEG, TIFF and BMP files are found here before ITK reads them: ITK's PNG reader
/// lets libpng end the process on a damaged header, its JPEG reader can crash on a broken stream,
/// its TIFF reader leaks on a strip it cannot read and spends seconds and hundreds of megabytes on
/// fields that claim more values than the file holds, and its BMP reader writes past its image
/// on some run-length coded files. Each check decodes
/// the whole file with the library's errors caught, so a file that passes is one ITK reads without
/// error.
namespace Quarvex::IO::Pictures {

// Each check answers Io when the file cannot be opened and FileFormat, saying why for the user,
// when it is damaged.

/// Whether the PNG file decodes completely.
Utils::Expected<void, Error> checkPng(const std::string &path);
/// Whether the JPEG file decodes completely (a stream that ends early counts as damaged).
Utils::Expected<void, Error> checkJpeg(const std::string &path);
/// Whether every field of the TIFF file lies inside it, its pages claim no more pixels than it
/// can hold, and every strip or tile of every page decodes.
Utils::Expected<void, Error> checkTiff(const std::string &path);
/// Whether the BMP file is one ITK reads within its image: 8, 24 or 32 bits, uncompressed rows
/// that the file holds, a palette of at most 256 colours.
Utils::Expected<void, Error> checkBmp(const std::string &path);

}  // namespace Quarvex::IO::Pictures
