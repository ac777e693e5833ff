/*
 * Converts image sets to and from the library's native file format, in memory or on disk. Two
 * functions work on a byte vector and the third writes straight to a path. They share one pattern:
 * a QuarvexFile is set up with its progress, and for writing with its compression, before load or
 * save runs. Failure reaches the caller as null or false, and only the version that writes to a
 * path logs the reason.
 */
#include "io/QvfStorage.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/IO/QuarvexFile.h>

#include <QFile>

namespace Quarvex::IO {

std::unique_ptr<SharedImageSet> loadSharedImageSetFromBuffer(const ByteBufferView &buffer,
                                                             Progress *progress)
{
    // The view is copied into a vector for QuarvexFile, declared first so that it outlives `file`.
    std::vector<uint8_t> bytes(buffer.data(), buffer.data() + buffer.size());
    QuarvexFile file(bytes);
    file.setProgress(progress);
    auto data = file.load();
    if (!data)
        return nullptr;
    std::unique_ptr<Data> first = data->extractItem(0);
    // The cast gives null for a null item as well as for one of another type, so both end here.
    if (!dynamic_cast<SharedImageSet *>(first.get()))
        return nullptr;
    std::unique_ptr<SharedImageSet> set(static_cast<SharedImageSet *>(first.release()));
    const Properties &metadata = file.metadata();
    // A file without metadata adds no empty record to the set.
    if (!metadata.params().empty() || !metadata.subProperties().empty()) {
        Properties *record = set->properties().getOrAddSubProperties("MetaData");
        *record = metadata;
        // The name is set after the assignment, so it holds whatever the copied metadata is
        // called.
        record->setName("MetaData");
    }
    return set;
}

std::unique_ptr<ByteBuffer> sharedImageSetToBuffer(const SharedImageSet &imageSet,
                                                   Progress *progress)
{
    std::vector<uint8_t> bytes;
    QuarvexFile file(bytes);
    file.setCompressionOptions(QuarvexFile::ZstdCompression, 1, 0, 0);
    file.setProgress(progress);
    // The writer only reads the set; DataList just has no const form.
    if (!file.save(DataList{const_cast<SharedImageSet *>(&imageSet)}))
        return nullptr;
    // `bytes` is filled by the save above, so it may be moved out only after that has succeeded.
    return std::make_unique<ByteBuffer>(std::move(bytes));
}

bool saveSharedImageSetToQvf(const SharedImageSet &imageSet, const QString &path, bool compress,
                             Progress *progress)
{
    // The native writer replaces the file atomically itself: one temporary file, one rename.
    QuarvexFile file(QFile::encodeName(path).toStdString());
    file.setCompressionOptions(compress ? QuarvexFile::ZstdCompression : QuarvexFile::NoCompression,
                               1);
    file.setProgress(progress);
    // The writer only reads the set; DataList just has no const form.
    if (file.save(DataList{const_cast<SharedImageSet *>(&imageSet)}))
        return true;
    QVX_LOG_WARN("Vindra.IO", "Could not save {}: {}", path.toStdString(), file.error());
    return false;
}

}  // namespace Quarvex::IO
