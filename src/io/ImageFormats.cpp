/*
 * Builds the tables of writable and loadable formats from what the registered algorithm factories
 * can create, and answers questions about file extensions from them. The output table is a fixed
 * list filtered by trying each writer; the input side asks each loader for its extensions and
 * turns the answers into a map from extension to loader ids. Path checks reduce a path to its
 * known extension and look it up in that map. The tables are filled on first use and then kept, so
 * factories have to be registered before that.
 */
#include "io/ImageFormats.h"

#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Algorithm/AlgorithmFactory.h>
#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Algorithm/IoAlgorithm.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/ImageDescriptor.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <QStringList>

#include <set>

namespace Quarvex::IO {

namespace {

// Loaders of data that is no image (or no image the application can open) never enter the map.
const std::set<std::string> ioBlacklist = {"IO.FrameBasedPointCloudIo",
                                           "IO.AsciiIo",
                                           "IO.TensorIo",
                                           "IO.CsvIO",
                                           "Stream.CreateStreamIoFakeTracking",
                                           "IO.MeshIo",
                                           "IO.PointCloudIo",
                                           "IO.TreeIo",
                                           "PYTHON.PythonScriptIo",
                                           "IO.TrackingSequenceIO",
                                           "Stream.VideoStreamIoDevice",
                                           "Stream.VideoStreamIoFile"};

bool isType(const ImageMetadata &m, std::initializer_list<PixelType> types)
{
    for (PixelType t : types) {
        if (m.type == int(t))
            return true;
    }
    return false;
}

// One channel passes with any pixel type, three or four channels only with 8-bit integers: a
// single-channel Float image is accepted, a three-channel UInt16 image is not.
bool niftiCanExport(const ImageMetadata &m)
{
    return m.channels == 1
           || ((m.channels == 3 || m.channels == 4)
               && isType(m, {PixelType::Int8, PixelType::UInt8}));
}

Properties intOption(const char *key, int value)
{
    Properties options;
    options.setParam(key, value);
    return options;
}

// The four flags are positional and follow OutputFormat: single file, multiple images, shift and
// scale, multiple layers. Swapping two of them still compiles. The order of the rows is the order
// in which outputFormats() returns them.
std::vector<OutputFormat> allOutputFormats()
{
    const auto every = [](const ImageMetadata &) { return true; };
    return {
        {"MetaImage", "mhd", "IO.MetaImageIo", false, false, true, false, intOption("compress", 1),
         every},
        {"DICOM File", "dcm", "DICOM.DicomIOAlgorithmFile", false, false, true, true,
         intOption("autoCropSegmentations", 0),
         [](const ImageMetadata &m) {
             // Only floating-point types are refused; integer images pass whatever their shape.
             return !isType(m, {PixelType::Float, PixelType::Double, PixelType::Half});
         }},
        {"Quarvex File", "qvf", "IO.QuarvexFileIo", true, true, true, true,
         intOption("compressionMode", 65), every},
        {"NIFTI", "nii", "IO.NiftiIo", false, true, true, false, Properties(), niftiCanExport},
        {"NIFTI Compressed", "nii.gz", "IO.NiftiIo", false, true, true, false, Properties(),
         niftiCanExport},
        {"NRRD", "nrrd", "IO.NrrdIo", false, false, false, false, Properties(),
         [](const ImageMetadata &m) {
             // Takes exactly one image, and colour only when it is flat: three channels with one
             // slice pass, three channels with ten slices do not.
             return m.images == 1
                    && (m.channels == 1 || (m.slices == 1 && (m.channels == 3 || m.channels == 4)));
         }},
        {"HDF5 File", "h5", "IO.HDF5Io", true, true, true, false, Properties(), every},
        {"PNG", "png", "IO.ImageIo", false, false, false, false, Properties(),
         [](const ImageMetadata &m) {
             // Needs a single flat image of 8 or 16-bit integers; a slice count of 0 passes as
             // flat too.
             return m.channels <= 4 && m.slices <= 1 && m.images == 1
                    && isType(m, {PixelType::Int8, PixelType::UInt8, PixelType::Int16,
                                  PixelType::UInt16});
         }},
    };
}

}  // namespace

const std::vector<OutputFormat> &outputFormats()
{
    static const std::vector<OutputFormat> formats = [] {
        std::vector<OutputFormat> available;
        // A row is offered only when its identifier makes a writer: a loader alone (created
        // for an empty list) cannot write what the row offers.
        SharedImageSet sample(TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 2, 2)));
        // The temporary list lives until the loop ends, so its rows can be moved out. The created
        // algorithm is dropped at once; only whether it exists matters.
        for (OutputFormat &format : allOutputFormats()) {
            if (FactoryRegistry::get().instantiateAlgorithm(format.algoName, DataList{&sample}))
                available.push_back(std::move(format));
        }
        return available;
    }();
    return formats;
}

namespace Internal {

const std::unordered_map<QString, std::vector<std::string>> &extensionToAlgoMap()
{
    static const std::unordered_map<QString, std::vector<std::string>> map = [] {
        std::unordered_map<QString, std::vector<std::string>> result;
        for (AlgorithmFactory *factory : FactoryRegistry::get().getAlgorithmFactories()) {
            for (const auto &descriptor : factory->compatibleIoDescriptors(DataList())) {
                if (ioBlacklist.count(descriptor.first))
                    continue;
                const auto algorithm = factory->instantiateAlgorithm(descriptor.first, DataList());
                // The extensions are known only to a loader instance, so each one is created just
                // to be asked.
                const auto *io = dynamic_cast<const IoAlgorithm *>(algorithm.get());
                if (!io)
                    continue;
                // Several loaders may claim one extension. Their order matters, because loading by
                // path takes the first.
                for (const std::string &extension : io->supportedFileExtensions())
                    result[QString::fromStdString(extension)].push_back(descriptor.first);
            }
        }
        // Has to follow the loop, as it replaces whatever loaders were collected for "dcm". It
        // also creates the entry when none claimed it.
        result[QStringLiteral("dcm")] = {"DICOM.DicomIOAlgorithmFile"};
        result.erase(QStringLiteral("svg"));
        return result;
    }();
    return map;
}

QString knownExtension(const QString &path)
{
    // "a/scan.nii.gz" gives "nii.gz" and "a/scan.NRRD" gives "nrrd". A path without a dot comes
    // back whole, in lower case, so callers must still look the result up.
    const QStringList sections = path.split(QLatin1Char('.'));
    QString extension = sections.last();
    if (extension == QLatin1String("gz") && sections.size() >= 2)
        extension = sections[sections.size() - 2] + QLatin1Char('.') + extension;
    return extension.toLower();
}

}  // namespace Internal

const std::vector<InputFormat> &inputFormats()
{
    static const std::vector<InputFormat> formats = [] {
        std::vector<InputFormat> rows;
        // Rows follow the hash map, so the order of extensions is unspecified; loaders of one
        // extension stay in discovery order.
        for (const auto &[extension, ids] : Internal::extensionToAlgoMap()) {
            for (const std::string &id : ids) {
                // The text after the semicolon of an id becomes the display name, "A.B;C" giving
                // "C", while the row keeps the full id for creating the loader. Without a
                // semicolon the name is empty.
                const size_t semicolon = id.find(';');
                const std::string name
                    = semicolon == std::string::npos ? std::string() : id.substr(semicolon + 1);
                rows.push_back({QString::fromStdString(name), extension, id});
            }
        }
        return rows;
    }();
    return formats;
}

bool maybeLoadable(const QString &path, bool includeDicom)
{
    if (path.isEmpty())
        return false;
    const QString extension = Internal::knownExtension(path);
    if (!includeDicom && extension == QLatin1String("dcm"))
        return false;
    // Decided before the map is asked, so a loader that claims "raw" makes no difference.
    if (extension == QLatin1String("raw")) {
        QVX_LOG_INFO("", "Ignoring raw image at {}", path.toStdString());
        return false;
    }
    return Internal::extensionToAlgoMap().count(extension) > 0;
}

QString stripKnownExtension(QString path)
{
    const QString extension = Internal::knownExtension(path);
    // The extra character is the dot: "a/scan.nii.gz" loses seven characters and becomes "a/scan".
    // With an unclaimed extension the path stays as it is.
    if (Internal::extensionToAlgoMap().count(extension))
        path.chop(extension.size() + 1);
    return path;
}

}  // namespace Quarvex::IO
