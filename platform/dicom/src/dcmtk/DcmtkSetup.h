#pragma once

namespace Quarvex::Dicom::detail {

/// Registers the decompression codecs and quiets DCMTK's own logger (our log reports failures);
/// once per process, thread-safe.
void ensureDcmtkSetUp();

}  // namespace Quarvex::Dicom::detail
