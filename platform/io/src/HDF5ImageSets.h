#pragma once

#include <Quarvex/Core/Error.h>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex {
class SharedImageSet;
}

/// Several image sets in one HDF5 file: an image with its label maps, for example. Layout: the
/// group "/QuarvexImageSets" holds one group per set ("0", "1", ...) with the attributes "name",
/// "modality" and "components" (the data components as a property tree in XML), and in it one
/// dataset per frame ("0", "1", ...) of [slices, rows, columns, channels] native elements with
/// the attributes "matrix" (world to image, row-major), "spacing" and "shiftScaleMetric".
namespace Quarvex::IO::Hdf5Sets {

/// Whether the file is HDF5 in this layout.
bool isImageSetFile(const std::string &path);
/// Writes through a temporary file renamed over the target. InvalidInput for an element type
/// HDF5 cannot hold, Io when writing fails.
Utils::Expected<void, Error> write(const std::vector<const SharedImageSet *> &sets,
                                   const std::string &path);
/// Every set of the file, at least one; FileFormat for a file that holds none or a damaged one.
/// Sizes are checked before allocation.
Utils::Expected<std::vector<std::unique_ptr<SharedImageSet>>, Error> read(const std::string &path);

}  // namespace Quarvex::IO::Hdf5Sets
