/*
 * Keeps the project's record of one dataset: identity, paths, image and viewer metadata, tags, and
 * per layer whether a file exists and its timestamp. A record is made by create() for a new
 * dataset, by load() from a stored block, or by fromRemoteDesc() with only an identifier.
 * configure() and configuration() are a pair that must agree on names, on conditions and on the
 * order of the layer timestamps. The layer records are built in the constructor from the project's
 * layer lists, and their file paths follow from the layer's id and the record's identifier, so the
 * identifier must be set before a path is asked for.
 */
#include "dataset/DataDescriptor.h"

#include "common/QFormat.h"
#include "common/Utils.h"
#include "dataset/IdentifierCheck.h"
#include "dataset/ProjectStorage.h"
#include "dataset/TagSystem.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace Quarvex {

namespace {

std::string utf8(const QString &text)
{
    return text.toStdString();
}

QString fromUtf8(std::string_view text)
{
    // An empty text gives the shared empty string (not a null one) without an allocation.
    if (text.empty())
        return QString::fromLatin1("", 0);
    // Most texts are ASCII, which reads the same as Latin-1: widened without the UTF-8 decoder.
    const char *p = text.data();
    const char *const end = p + text.size();
    unsigned char any = 0;
    for (; end - p >= 8; p += 8) {
        // Copied into the word because the text need not be aligned for a 64-bit read.
        uint64_t word;
        std::memcpy(&word, p, 8);
        // Tests the top bit of eight bytes at once; a set bit means a character beyond ASCII. A
        // text of 11 bytes takes one such step and leaves three bytes to the loop below.
        if (word & 0x8080808080808080ull)
            return QString::fromUtf8(text.data(), int(text.size()));
    }
    for (; p < end; ++p)
        any |= static_cast<unsigned char>(*p);
    if (any & 0x80)
        return QString::fromUtf8(text.data(), int(text.size()));
    return QString::fromLatin1(text.data(), int(text.size()));
}

/// A web address or a location such as the DICOM import's "file:<folder>?series=<uid>": stored
/// and read as it is, never joined to the project folder.
bool hasUrlScheme(const QString &path)
{
    return !Filesystem::Url(utf8(path)).scheme().empty();
}

/// Whether `folder` starts with "/" and has no empty, "." or ".." component (and so no trailing
/// "/"): what QDir::cleanPath() gives for an absolute folder other than the root.
bool isCleanAbsoluteFolder(const QString &folder)
{
    const int size = folder.size();
    // The root alone is turned down too, so a folder that passes has at least one component.
    if (size < 2 || folder[0] != QLatin1Char('/'))
        return false;
    int start = 1;
    // Runs one past the end so that the last component is checked like the others. In "/data/" the
    // final step finds a component of length 0 after the last slash, which refuses the folder.
    for (int i = 1; i <= size; ++i) {
        if (i < size && folder[i] != QLatin1Char('/'))
            continue;
        const int length = i - start;
        if (length == 0 || (length == 1 && folder[start] == QLatin1Char('.'))
            || (length == 2 && folder[start] == QLatin1Char('.')
                && folder[start + 1] == QLatin1Char('.')))
            return false;
        start = i + 1;
    }
    return true;
}

/// `relative` appended to a clean absolute folder and cleaned as QDir::cleanPath() cleans it, in
/// one pass over its components; nothing where the quick way does not apply (a folder that is not
/// clean, a ".." above the root).
std::optional<QString> joinedCleaned(const QString &folder, const QString &relative)
{
    // Every record of a project joins to the same folder: its check is kept for the next one.
    thread_local QString checkedFolder;
    thread_local bool checkedClean = false;
    // One folder is remembered per thread, so no lock is needed. The null test covers a thread's
    // first call, as a null text compares equal to an empty one.
    if (folder != checkedFolder || checkedFolder.isNull()) {
        checkedClean = isCleanAbsoluteFolder(folder);
        checkedFolder = folder;
    }
    if (!checkedClean)
        return std::nullopt;
    // Written straight into room for the longest result: the folder, a '/' and the relative
    // path; shortened at the end.
    const int folderSize = folder.size();
    const int size = relative.size();
    // Room enough in every case: a component is copied with at most one slash before it, and ".."
    // only shortens the result.
    QString joined(folderSize + 1 + size, Qt::Uninitialized);
    QChar *const out = joined.data();
    std::memcpy(out, folder.constData(), size_t(folderSize) * sizeof(QChar));
    int length = folderSize;
    const QChar *const in = relative.constData();
    int start = 0;
    // One component per slash, with the end of the text counted as a slash. "/data/project" and
    // "../img/./a.nii" go from length 13 back to 5 ("/data"), then to 9 ("/data/img"); "." is
    // skipped, and the result is "/data/img/a.nii" with length 15.
    for (int i = 0; i <= size; ++i) {
        if (i < size && in[i] != QLatin1Char('/'))
            continue;
        const int componentSize = i - start;
        const QChar *component = in + start;
        start = i + 1;
        if (componentSize == 0 || (componentSize == 1 && component[0] == QLatin1Char('.')))
            continue;
        if (componentSize == 2 && component[0] == QLatin1Char('.')
            && component[1] == QLatin1Char('.')) {
            // Already at the root: the caller falls back to QDir::cleanPath(), which decides what
            // such a path becomes.
            if (length == 1)
                return std::nullopt;
            // Back to the last '/'; up to the root keeps its "/".
            int slash = length - 1;
            while (slash > 0 && out[slash] != QLatin1Char('/'))
                --slash;
            length = std::max(slash, 1);
            continue;
        }
        // After the root the slash is already there.
        if (length > 1)
            out[length++] = QLatin1Char('/');
        std::memcpy(out + length, component, size_t(componentSize) * sizeof(QChar));
        length += componentSize;
    }
    joined.truncate(length);
    return joined;
}

/// The original data path a record stores: a location with a URL scheme and an absolute path as
/// they are, a relative path joined to the project folder and cleaned.
QString storedOriginalDataPath(const QString &projectFolder, std::string_view stored)
{
    const QString path = fromUtf8(stored);
    // Without a colon the text has no scheme and is no resource path: the folder and the path
    // are joined here instead of through a URL, a file info and QDir (once per record).
    if (!stored.empty() && stored.find(':') == std::string_view::npos) {
        if (stored.front() == '/')
            return path;
        if (auto joined = joinedCleaned(projectFolder, path))
            return *std::move(joined);
    }
    // The general way, for a text with a colon (a scheme or a drive letter), an empty text, and
    // whatever joinedCleaned() turned down.
    if (hasUrlScheme(path) || QFileInfo(path).isAbsolute())
        return path;
    return QDir::cleanPath(projectFolder + QLatin1Char('/') + path);
}

// A frame count read from outside; a negative one means no frames.
size_t frameCount(int32_t images)
{
    // Cast as it is, -1 would become the largest size_t and ask for that many frame flags.
    return static_cast<size_t>(std::max(0, images));
}

}  // namespace

DataDescriptor::TypeSpecificData::TypeSpecificData(DataDescriptor &descriptor)
    : m_descriptor(&descriptor)
{
}

DataDescriptor::TypeSpecificData::~TypeSpecificData() = default;

// Announces a change only when the flag really changes, so it can be called after every write.
// load() sets the flag directly instead, as filling a record is no modification.
void DataDescriptor::TypeSpecificData::setHasData(bool hasData)
{
    if (m_hasData == hasData)
        return;
    m_hasData = hasData;
    m_descriptor->project().announcements().descriptorModified(m_descriptor);
}

// The layer is referred to, not owned: it must outlive the record, which asks it for its id at
// each call and is found by its address in pixelwise().
DataDescriptor::PixelwiseData::PixelwiseData(DataDescriptor &descriptor,
                                             const ProjectContext::PixelwiseLayer *layer)
    : TypeSpecificData(descriptor)
    , m_layer(layer)
{
}

// Worked out anew at each call, so the path follows the record's current identifier; before one is
// set, it names no file of this dataset.
QString DataDescriptor::PixelwiseData::dataPath() const
{
    const ProjectContext &project = descriptor().project();
    return project.storage().labelMapPath(project, projectId(), descriptor().identifier());
}

QString DataDescriptor::PixelwiseData::projectId() const
{
    return m_layer->id();
}

DataDescriptor::GeometricAnnotationData::GeometricAnnotationData(
    DataDescriptor &descriptor, const ProjectContext::AnnotationLayer *layer)
    : TypeSpecificData(descriptor)
    , m_layer(layer)
{
}

QString DataDescriptor::GeometricAnnotationData::dataPath() const
{
    const ProjectContext &project = descriptor().project();
    return project.storage().annotationsPath(project, projectId(), descriptor().identifier());
}

QString DataDescriptor::GeometricAnnotationData::projectId() const
{
    return m_layer->id();
}

bool DataDescriptor::RelatedData::operator==(const RelatedData &other) const
{
    // Transforms are compared exactly, without a tolerance, and a missing transform differs from
    // an identity one.
    return ID == other.ID && toWorld == other.toWorld;
}

// The frame flags are sized from the member m_imageMetadata, not from the parameter, which has
// been moved away by then. This relies on the class declaring m_imageMetadata before
// m_consideredAnnotatedIfEmpty, since members are initialised in the order of their declaration.
DataDescriptor::DataDescriptor(const ProjectContext &project, ImageMetadata metadata,
                               QString identifier)
    : m_project(project)
    , m_identifier(std::move(identifier))
    , m_imageMetadata(std::move(metadata))
    , m_tags(project.tagSystem())
    , m_consideredAnnotatedIfEmpty(frameCount(m_imageMetadata.images), false)
{
    m_pixelwiseRecords.reserve(project.pixelwiseLayerList().layers().size());
    m_geometricAnnotationRecords.reserve(project.annotationLayerList().layers().size());
    // One record per layer, in the order of the project's list. The index given to pixelwise() and
    // the places in the stored timestamps count in this order.
    for (size_t i = 0; i < project.pixelwiseLayerList().layers().size(); ++i)
        m_pixelwiseRecords.push_back(
            std::make_unique<PixelwiseData>(*this, project.pixelwiseLayerList().layer(i)));
    for (size_t i = 0; i < project.annotationLayerList().layers().size(); ++i)
        m_geometricAnnotationRecords.push_back(std::make_unique<GeometricAnnotationData>(
            *this, project.annotationLayerList().layer(i)));
}

DataDescriptor::~DataDescriptor()
{
    // Emitted from the destructor's body, while all members still exist. Receivers may use the
    // pointer during the call but must not keep it.
    signalDestroyed.emitSignal(this);
}

std::unique_ptr<DataDescriptor> DataDescriptor::create(const ProjectContext &project, QString name,
                                                       ImageMetadata metadata, DataSource source)
{
    auto descriptor
        = std::make_unique<DataDescriptor>(project, std::move(metadata), Utils::generateUniqueID());
    descriptor->m_name = std::move(name);
    // Read before `source` is moved away in the next line. This copy keeps the path as given,
    // while the data source's own path loses one trailing slash: "/scans/series/" stays here and
    // becomes "/scans/series" there.
    descriptor->m_originalDataPath = fromUtf8(source.path);
    descriptor->m_dataSource = std::move(source);
    std::string &path = descriptor->m_dataSource.path;
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    // The clock is read once, so a new record's import and edit times are equal.
    const auto now = static_cast<uint64_t>(QDateTime::currentMSecsSinceEpoch());
    descriptor->m_importTime = now;
    descriptor->m_latestEditTime = now;
    return descriptor;
}

// Builds on the other create() and then takes the window the image is displayed with into the
// viewer metadata.
std::unique_ptr<DataDescriptor> DataDescriptor::create(const ProjectContext &project, QString name,
                                                       const SharedImageSet &image,
                                                       DataSource source)
{
    auto descriptor
        = create(project, std::move(name), imageMetadataFromImageSet(image), std::move(source));
    ViewerMetadata &viewer = descriptor->m_viewerMetadata;
    // The image is read only: options it lacks are taken as freshly created ones.
    const DisplayOptions2d fresh2d;
    const auto *found2d = image.components().get<DisplayOptions2d>();
    const DisplayOptions2d &options2d = found2d ? *found2d : fresh2d;
    viewer.window2d = options2d.window();
    viewer.level2d = options2d.level();
    // Index -1 asks for the image in focus; the test below covers a set that has none.
    const SharedImage *focus = image.get(-1);
    // Only a volume has a 3D window; the stored block likewise holds the 3D pair only for more
    // than one slice.
    if (focus && focus->descriptor().slices >= 2) {
        const DisplayOptions3d fresh3d;
        const auto *found3d = image.components().get<DisplayOptions3d>();
        const DisplayOptions3d &options3d = found3d ? *found3d : fresh3d;
        viewer.window3d = options3d.window();
        viewer.level3d = options3d.level();
    }
    return descriptor;
}

std::unique_ptr<DataDescriptor> DataDescriptor::load(const ProjectContext &project,
                                                     const Properties &block,
                                                     const std::set<QString> &existingFiles)
{
    // Starts empty and is filled by configure(). If that throws, the unfinished record is
    // destroyed here and never reaches the caller.
    auto descriptor = std::make_unique<DataDescriptor>(project, ImageMetadata{}, QString());
    descriptor->configure(&block);
    if (existingFiles.empty())
        return descriptor;  // no layer file at all: every flag stays false
    // Comes after configure() because the paths contain the identifier. The set is searched for
    // the exact text, so its paths must be spelled as dataPath() spells them. The flag is set
    // without setHasData(), so loading a project announces no modifications.
    for (auto &record : descriptor->m_pixelwiseRecords)
        record->m_hasData = existingFiles.count(record->dataPath()) > 0;
    for (auto &record : descriptor->m_geometricAnnotationRecords)
        record->m_hasData = existingFiles.count(record->dataPath()) > 0;
    return descriptor;
}

std::unique_ptr<DataDescriptor> DataDescriptor::fromRemoteDesc(const ProjectContext &project,
                                                               const QString &identifier)
{
    // The identifier names the record's files in the local cache: refuse path syntax.
    Utils::requireSafeIdentifier(identifier);
    // Everything but the identifier and the layer records is empty at this point, and no file is
    // looked for.
    return std::make_unique<DataDescriptor>(project, ImageMetadata{}, identifier);
}

// Fills the record from a stored block; null leaves it alone. The identifier, name, original path,
// data source, tags and layer timestamps are required, and a missing one throws FileFormatError.
// Fields are assigned as they are read, so after an exception the record is partly changed and
// should be discarded.
void DataDescriptor::configure(const Properties *properties)
{
    if (!properties)
        return;
    const Properties &block = *properties;

    // Texts are read in place from the block (which is not changed here) and converted once.
    std::string_view text;
    if (!block.param("identifier", text))
        throw FileFormatError("Missing descriptor identifier");
    if (text.empty())
        throw FileFormatError("Descriptor identifier is empty");
    QString identifier = fromUtf8(text);
    // Identifiers name the dataset's files: one from a file must stay a single path component.
    Utils::requireSafeIdentifier(identifier);
    // Assigned only after the check, so a refused identifier never replaces the one the record
    // had.
    m_identifier = std::move(identifier);

    if (!block.param("name", text))
        throw FileFormatError("Missing descriptor name");
    m_name = fromUtf8(text);

    std::string_view originalPath;
    if (!block.param("originalDataPath", originalPath))
        throw FileFormatError("Missing descriptor data path");

    // The names of the blocks looked up, made once (not for every record).
    static const std::string kDataSource = "dataSource";
    static const std::string kTags = "tags";
    static const std::string kRelatedData = "relatedData";
    const Properties *source = block.subProperties(kDataSource);
    if (!source)
        throw FileFormatError("Missing data source");
    m_dataSource.configure(*source);

    // Stored relative to the project folder where possible; the folder the project has now makes
    // it absolute again.
    m_originalDataPath = storedOriginalDataPath(m_project.projectPath(), originalPath);

    block.param("importTime", m_importTime);
    block.param("latestEditTime", m_latestEditTime);
    // Looked up in the order the params are written (each lookup then compares one name); the
    // frame flags are read once the frame count is known.
    std::string_view annotatedFrames;
    const bool hasAnnotatedFrames = block.param("consideredAnnotatedIfEmpty", annotatedFrames);
    block.param("focus", m_focus);
    m_imageMetadata.configure(block);
    // Checked before the flags below are allocated, so a damaged count cannot ask for a huge
    // vector.
    if (m_imageMetadata.images > ImageMetadata::kMaxImages)
        throw FileFormatError(fmt::format("The record {} claims {} images, more than any image "
                                          "set holds",
                                          m_identifier.toStdString(), m_imageMetadata.images));

    if (hasAnnotatedFrames) {
        const size_t frames = frameCount(m_imageMetadata.images);
        // An empty text stands for no flagged frame and still gives one flag per frame.
        m_consideredAnnotatedIfEmpty
            = annotatedFrames.empty()
                  ? std::vector<bool>(frames, false)
                  : Utils::stringToVecBool(std::string(annotatedFrames), frames);
        // Whether any frame is flagged is kept beside the flags, so isConsideredAnnotated()
        // without a frame need not search them.
        m_consideredAnnotated = std::find(m_consideredAnnotatedIfEmpty.begin(),
                                          m_consideredAnnotatedIfEmpty.end(), true)
                                != m_consideredAnnotatedIfEmpty.end();
    }

    block.param("window2d", m_viewerMetadata.window2d);
    block.param("level2d", m_viewerMetadata.level2d);
    // Relies on the image metadata read above; the same condition decides in configuration()
    // whether the pair is written.
    if (m_imageMetadata.slices > 1) {
        block.param("window3d", m_viewerMetadata.window3d);
        block.param("level3d", m_viewerMetadata.level3d);
    }
    // Emptied first, so that configuring a record again replaces its presets instead of adding to
    // them.
    m_viewerMetadata.windowingPresets.clear();
    // A name too long to be kept in a string itself: made once.
    static const std::string kWindowingPresets = "windowingPresets";
    for (const Properties *presetBlock : block.subPropertiesList(kWindowingPresets)) {
        WindowLevelPreset preset;
        // A preset counts only with its name, window and level; one that lacks any of them is
        // dropped without an error.
        if (presetBlock->param("name", preset.name) && presetBlock->param("window", preset.window)
            && presetBlock->param("level", preset.level))
            m_viewerMetadata.windowingPresets.push_back(std::move(preset));
    }
    block.param("roiLower", m_roiLower);
    block.param("roiUpper", m_roiUpper);

    const Properties *tags = block.subProperties(kTags);
    if (!tags)
        throw FileFormatError("Missing descriptor tags");
    m_tags.configure(tags);

    if (block.param("comments", text))
        m_comments = fromUtf8(text);
    if (block.param("datasetLicense", text))
        m_datasetLicenseId = fromUtf8(text);
    block.param("readonly", m_readonly);

    std::vector<uint64_t> stamps;
    if (!block.param("dataFileTimestamps", stamps))
        throw FileFormatError("Missing data timestamps");
    // Matches the list to the layers the project has now: missing stamps become 0, surplus ones
    // are cut off. With two pixelwise layers and one annotation layer, the stored stamps 5 and 7
    // become 5, 7, 0: the pixelwise layers get 5 and 7, the annotation layer 0.
    stamps.resize(m_pixelwiseRecords.size() + m_geometricAnnotationRecords.size(), 0);
    size_t next = 0;
    // Position alone ties a stamp to its layer: pixelwise records first, then annotations, as
    // configuration() writes them.
    for (auto &record : m_pixelwiseRecords)
        record->m_fileTimestamp = stamps[next++];
    for (auto &record : m_geometricAnnotationRecords)
        record->m_fileTimestamp = stamps[next++];

    // Optional, because a record without related data is stored without this block.
    if (const Properties *related = block.subProperties(kRelatedData))
        readRelatedData(*related);
}

void DataDescriptor::readRelatedData(const Properties &block)
{
    int32_t size = 0;
    if (!block.param("size", size))
        return;
    // Entries are sub-blocks named "0", "1" and so on, as writeRelatedData() names them. A
    // negative size reads none.
    for (int32_t i = 0; i < size; ++i) {
        const Properties *entry = block.subProperties(std::to_string(i));
        if (!entry)
            return;  // a gap ends the list, and the selection is not read
        std::string id;
        if (!entry->param("ID", id))
            continue;
        RelatedData related{fromUtf8(id), std::nullopt};
        // Not initialised, so it is copied into the entry only when the block really held a
        // transform.
        Eigen::Matrix4d toWorld;
        if (entry->param("toWorld", toWorld))
            related.toWorld = toWorld;
        m_relatedData.push_back(std::move(related));
    }
    int32_t selected = -1;
    // Set last, since the index refers to the list filled above.
    if (block.param("selectedRelatedData", selected))
        setSelectedRelatedDataIndex(selected);
}

// Writes what configure() reads. A param renamed, left out or made conditional here needs the same
// change there, or stored projects lose it or are refused as incomplete.
void DataDescriptor::configuration(Properties *properties) const
{
    if (!properties)
        return;
    Properties &block = *properties;
    block.setParam("identifier", utf8(m_identifier));
    block.setParam("name", utf8(m_name));
    // A path on disk is stored relative to the project folder, so a project moved together with
    // its data still finds it. For the project "/data/project", the file "/data/img/a.nii" is
    // stored as "../img/a.nii", which storedOriginalDataPath() joins and cleans again. A location
    // with a scheme cannot be made relative and is kept.
    if (hasUrlScheme(m_originalDataPath))
        block.setParam("originalDataPath", utf8(m_originalDataPath));
    else
        block.setParam("originalDataPath",
                       utf8(QDir(m_project.projectPath()).relativeFilePath(m_originalDataPath)));
    block.setParam("importTime", std::to_string(m_importTime));
    block.setParam("latestEditTime", std::to_string(m_latestEditTime));
    block.setParam("consideredAnnotatedIfEmpty",
                   Utils::vecBoolToString(m_consideredAnnotatedIfEmpty));
    block.setParam("focus", m_focus);
    m_dataSource.configuration(*block.addSubProperties("dataSource"));
    m_imageMetadata.configuration(block);
    block.setParam("window2d", m_viewerMetadata.window2d);
    block.setParam("level2d", m_viewerMetadata.level2d);
    if (m_imageMetadata.slices > 1) {
        block.setParam("window3d", m_viewerMetadata.window3d);
        block.setParam("level3d", m_viewerMetadata.level3d);
    }
    // Each preset adds another block of the same name; configure() reads them back as a list.
    for (const WindowLevelPreset &preset : m_viewerMetadata.windowingPresets) {
        Properties *presetBlock = block.addSubProperties("windowingPresets");
        presetBlock->setParam("name", preset.name);
        presetBlock->setParam("window", preset.window);
        presetBlock->setParam("level", preset.level);
    }
    block.setParam("roiLower", m_roiLower);
    block.setParam("roiUpper", m_roiUpper);
    m_tags.configuration(block.addSubProperties("tags"));
    block.setParam("comments", utf8(m_comments));
    block.setParam("datasetLicense", utf8(m_datasetLicenseId));
    block.setParam("readonly", m_readonly);

    // The order must stay pixelwise first, then annotations: the stamps carry no layer id, and
    // configure() hands them out by position.
    std::vector<uint64_t> stamps;
    stamps.reserve(m_pixelwiseRecords.size() + m_geometricAnnotationRecords.size());
    for (const auto &record : m_pixelwiseRecords)
        stamps.push_back(record->m_fileTimestamp);
    for (const auto &record : m_geometricAnnotationRecords)
        stamps.push_back(record->m_fileTimestamp);
    block.setParam("dataFileTimestamps", stamps);

    if (!m_relatedData.empty())
        writeRelatedData(*block.addSubProperties("relatedData"));
}

void DataDescriptor::writeRelatedData(Properties &block) const
{
    // -1 means that nothing is selected and is left out of the block.
    if (m_selectedRelatedDataIndex != -1)
        block.setParam("selectedRelatedData", m_selectedRelatedDataIndex);
    // Tells the reader how many numbered entries to look for.
    block.setParam("size", static_cast<int32_t>(m_relatedData.size()));
    for (size_t i = 0; i < m_relatedData.size(); ++i) {
        Properties *entry = block.addSubProperties(std::to_string(i));
        entry->setParam("ID", utf8(m_relatedData[i].ID));
        if (m_relatedData[i].toWorld)
            entry->setParam("toWorld", *m_relatedData[i].toWorld);
    }
}

DataDescriptor::PixelwiseData *DataDescriptor::pixelwise(std::optional<std::size_t> index)
{
    // as_const picks the const overload, without which this would call itself forever. Casting the
    // const away is allowed because this object is not const here.
    return const_cast<PixelwiseData *>(std::as_const(*this).pixelwise(index));
}

// With an index, the record at that place in the layer order; the index is not checked and must be
// in range. Without one, the record of the project's active layer, or null when no layer is active
// or none of the records belongs to it.
const DataDescriptor::PixelwiseData *
DataDescriptor::pixelwise(std::optional<std::size_t> index) const
{
    if (index)
        return m_pixelwiseRecords[*index].get();
    const ProjectContext::PixelwiseLayer *active
        = m_project.pixelwiseLayerList().layer(std::nullopt);
    if (!active)
        return nullptr;
    // Layers are matched by address, so the project's list must hand out the same layer objects
    // the records were built with.
    for (const auto &record : m_pixelwiseRecords)
        if (record->layer() == active)
            return record.get();
    return nullptr;
}

// Works as pixelwise() does, for the annotation layers.
DataDescriptor::GeometricAnnotationData *
DataDescriptor::geometricAnnotations(std::optional<std::size_t> index)
{
    return const_cast<GeometricAnnotationData *>(std::as_const(*this).geometricAnnotations(index));
}

const DataDescriptor::GeometricAnnotationData *
DataDescriptor::geometricAnnotations(std::optional<std::size_t> index) const
{
    if (index)
        return m_geometricAnnotationRecords[*index].get();
    const ProjectContext::AnnotationLayer *active
        = m_project.annotationLayerList().layer(std::nullopt);
    if (!active)
        return nullptr;
    for (const auto &record : m_geometricAnnotationRecords)
        if (record->layer() == active)
            return record.get();
    return nullptr;
}

bool DataDescriptor::isConsideredAnnotated(std::optional<std::size_t> frame) const
{
    if (!frame)
        return m_consideredAnnotated;
    // A frame beyond the stored flags counts as not annotated, which also covers a record that has
    // no flags yet.
    return *frame < m_consideredAnnotatedIfEmpty.size() && m_consideredAnnotatedIfEmpty[*frame];
}

// Looks at the active pixelwise and annotation layers only; a file in another layer does not
// count. The answer can therefore change when the active layer does, without any change to the
// record.
bool DataDescriptor::hasData() const
{
    if (const PixelwiseData *labels = pixelwise(); labels && labels->hasData())
        return true;
    const GeometricAnnotationData *annotations = geometricAnnotations();
    return annotations && annotations->hasData();
}

const DatasetLicenseSystem::DatasetLicense *DataDescriptor::datasetLicense() const
{
    // Null stands for a record without a licence; otherwise the project's licence system looks up
    // the stored id.
    if (m_datasetLicenseId.isEmpty())
        return nullptr;
    return m_project.datasetLicenseSystem().getLicenseById(m_datasetLicenseId);
}

// A record counts as windowed when at least one of the four values is not zero: width 400 with
// level 0 is enough, and four zeros mean that no window was stored yet.
bool DataDescriptor::isWindowingInitialized() const
{
    // NaN compares unequal to 0.0 and so counts as set.
    return m_viewerMetadata.window2d != 0.0 || m_viewerMetadata.level2d != 0.0
           || m_viewerMetadata.window3d != 0.0 || m_viewerMetadata.level3d != 0.0;
}

bool DataDescriptor::areTagValuesDefault() const
{
    return m_tags.areValuesDefault();
}

}  // namespace Quarvex
