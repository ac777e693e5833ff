#pragma once

#include <Quarvex/Core/Error.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quarvex::Dicom::detail {

/// Decodes one JPEG 2000 code stream (raw or in a JP2 wrapper) into `out`: columns x rows
/// pixels of `samples` interleaved components, each `bitsAllocated` / 8 bytes (8 or 16 bits).
/// FileFormat, saying why, when the stream does not decode to that layout.
Quarvex::Utils::Expected<void, Error> decodeJpeg2000(const uint8_t *data, size_t size, int columns,
                                                     int rows, int samples, int bitsAllocated,
                                                     bool isSigned, void *out);

}  // namespace Quarvex::Dicom::detail
