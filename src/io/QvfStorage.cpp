#include "io/QvfStorage.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/IO/QuarvexFile.h>
#include <Quarvex/IO/QuarvexFileIoAlgorithm.h>

#include <mutex>

namespace Quarvex::IO {

namespace {

std::mutex g_writerMutex;
Internal::QvfWriterFactory g_writerFactory;

std::unique_ptr<IoAlgorithm> makeWriter(const DataList &data)
{
    {
        std::lock_guard<std::mutex> lock(g_writerMutex);
        if (g_writerFactory)
            return g_writerFactory(data);
    }
    return std::make_unique<QuarvexFileIoAlgorithm>(data);
}

}  // namespace

namespace Internal {

void setQvfWriterFactoryForTesting(QvfWriterFactory factory)
{
    std::lock_guard<std::mutex> lock(g_writerMutex);
    g_writerFactory = std::move(factory);
}

}  // namespace Internal

std::unique_ptr<SharedImageSet> loadSharedImageSetFromBuffer(const ByteBufferView &buffer,
                                                             Progress *progress)
{
    std::vector<uint8_t> bytes(buffer.data(), buffer.data() + buffer.size());
    QuarvexFile file(bytes);
    file.setProgress(progress);
    auto data = file.load();
    if (!data)
        return nullptr;
    std::unique_ptr<Data> first = data->extractItem(0);
    if (!dynamic_cast<SharedImageSet *>(first.get()))
        return nullptr;
    std::unique_ptr<SharedImageSet> set(static_cast<SharedImageSet *>(first.release()));
    const Properties &metadata = file.metadata();
    if (!metadata.params().empty() || !metadata.subProperties().empty()) {
        Properties *record = set->properties().getOrAddSubProperties("MetaData");
        *record = metadata;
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
    return std::make_unique<ByteBuffer>(std::move(bytes));
}

bool saveSharedImageSetToQvf(const SharedImageSet &imageSet, const QString &path, bool compress,
                             Progress *progress)
{
    const Filesystem::File target(path.toStdString());
    // A name of our own in the target's folder, so the final rename stays on one file system.
    Filesystem::TemporaryFile temporary(
        target.parentPath() / Filesystem::Path("." + target.name() + ".%%%%%%%%.tmp"),
        Filesystem::TemporaryFile::KeepOnDestruction);
    if (!temporary.isCreated())
        return false;
    Filesystem::File written(temporary.string());

    auto writer = makeWriter(DataList{const_cast<SharedImageSet *>(&imageSet)});
    Properties options;
    options.setParam("compressionMode", compress ? int(QuarvexFile::ZstdCompression)
                                                 : int(QuarvexFile::NoCompression));
    writer->configure(&options);
    writer->setProgress(progress);
    writer->setLocation(written.string());
    writer->compute();
    if (writer->status() != Algorithm::Success || !written.rename(target.name())) {
        written.remove();
        return false;
    }
    Filesystem::removeStaleTemporaries(target);
    return true;
}

}  // namespace Quarvex::IO
