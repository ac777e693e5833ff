#pragma once

#include <Quarvex/Core/ByteBuffer.h>

#include <QString>

#include <memory>

namespace Quarvex {

class Progress;
class SharedImageSet;

namespace IO {

/// The first item of a native file held in memory, when it is an image set; the file's metadata
/// goes to the "MetaData" record of its properties. Null on any failure.
std::unique_ptr<SharedImageSet> loadSharedImageSetFromBuffer(const ByteBufferView &buffer,
                                                             Progress *progress);

/// The bytes of a compressed native file holding the image set; null on failure.
std::unique_ptr<ByteBuffer> sharedImageSetToBuffer(const SharedImageSet &imageSet,
                                                   Progress *progress);

/// Writes the image set as a native file (compressed or raw). The file is written next to the
/// target and replaces it only once complete, so a failed write keeps the earlier file and
/// leaves nothing behind. True on success.
bool saveSharedImageSetToQvf(const SharedImageSet &imageSet, const QString &path, bool compress,
                             Progress *progress);

}  // namespace IO
}  // namespace Quarvex
