/*
 * Serves the datasets of an annotation project one by one as training items, each holding the
 * image plus the label maps, annotations and tags that the configuration names. Configuring
 * collects the wanted entries and the filter as text. Initialising then opens the project, turns
 * the text into number mappings, checks the project type and picks the datasets that pass the
 * filter and have their files. Later steps find an entry by its name in the value mappings, so
 * these must be built before datasets are selected or read. Each read advances a cursor over the
 * selected indices, and a reset rewinds it and may reshuffle them. Problems that make the result
 * unusable are thrown as exceptions, while lesser ones are logged.
 */
#include "ml/VindraProjectDataReader.h"

#include "dataset/DataDescriptor.h"
#include "dataset/TagSystem.h"
#include "network/Network.h"
#include "project/Project.h"
#include "project_format/ProjectFile.h"
#include "project_format/ProjectMigration.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/String.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Imaging/BasicImageProcessing.h>
#include <Quarvex/Imaging/ReplaceValuesAlgorithm.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <variant>

namespace Quarvex::ML {
namespace {

constexpr const char *kReaderName = "VindraProjectDataReader";
constexpr const char *kCategory = "ML.VindraProjectDataReader";
// Category of the mapping summary and the compatibility message, kept apart from the loading
// messages so that the two can be told apart in the log.
constexpr const char *kSummaryCategory = "VindraProjectDataReader";

// Ends in an exception whose text starts with the reader's name. Being marked as not returning, it
// lets callers go on without a return after it, for instance when they use a pointer they have
// just found to be set.
[[noreturn]] void fail(const std::string &message)
{
    throw DataLoaderException(std::string(kReaderName) + ": " + message);
}

// Takes its argument by value because the lower-casing changes it in place. "True" and "1" count
// as true; other text, "yes" included, counts as false without an error.
bool stringRepresentsTrue(std::string text)
{
    String::toLower(text);
    return text == "true" || text == "1";
}

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

/// The configured value as a number no greater than `limit`; nothing for other text.
std::optional<uint16_t> parseValue(const std::string &text, unsigned limit)
{
    // Digits only, so signs, blanks and decimals are refused. Five digits reach 99999 at most,
    // which keeps the conversion below from overflowing. Leading zeros pass: "007" gives 7.
    if (text.empty() || text.size() > 5
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const unsigned value = unsigned(std::stoul(text));
    if (value > limit)
        return std::nullopt;
    // The cast loses nothing as long as the limit is at most 0xFFFF, which holds for the limits of
    // 255 and 0xFFFF used here.
    return uint16_t(value);
}

// Decides three things in the mapping: the output limit, what an empty configuration means, and
// whether a name left out becomes 0 or is dropped.
enum class EntryKind { Pixelwise, GeometricAnnotation, Tag };

// The result goes into error messages. Tag leaves the switch and shares the final return, so the
// function yields a valid text on every path.
const char *kindName(EntryKind kind)
{
    switch (kind) {
    case EntryKind::Pixelwise:
        return "Pixelwise";
    case EntryKind::GeometricAnnotation:
        return "GeometricAnnotation";
    case EntryKind::Tag:
        break;
    }
    return "Tag";
}

/// One configured entry while its mapping is built.
struct AttributeDetail
{
    // Key of this entry in the configured mappings, the value mappings and the field names.
    std::string entryName;
    // Names in project order. The position in this list, not a stored label value, becomes the key
    // of the finished mapping.
    std::vector<std::string> valueNames;
    EntryKind kind;
    /// Largest output value a configured value may have: 8-bit targets for label maps and enum
    /// tags, class indices for annotations.
    unsigned limit;
};

/// The label map of a label file that has none: zeros on the image's frames.
std::shared_ptr<SharedImageSet> zeroLabelMap(const SharedImageSet &image)
{
    std::shared_ptr<SharedImageSet> zeros = image.clone(1);
    for (int f = 0; f < image.size(); ++f) {
        // Starts from the descriptor of the image frame, so the zeros keep its geometry; only the
        // pixel type and the value scaling are replaced. Shift 0 and scale 1 make a stored 0 mean
        // the value 0 even if the image itself is rescaled.
        ImageDescriptor d = image.get(f)->descriptor();
        d.pixelType = PixelType::UInt8;
        d.shift = 0.0;
        d.scale = 1.0;
        zeros->add(std::make_shared<SharedImage>(TypedImage<uint8_t>::zeros(d)), image.matrix(f));
    }
    return zeros;
}

// Packs one tag value into a set with a single 1x1x1 image, so that a tag can travel as image data
// like the other fields. A float is stored as it is and a bool as 0 or 1, both without looking at
// the mapping; only an enum value goes through it. With the mapping {0: 0, 1: 5}, enum value 1 is
// stored as 5.
std::shared_ptr<SharedImageSet> tagTarget(const TagType &type, TagValue value,
                                          const std::map<uint16_t, uint16_t> &mapping)
{
    auto set = std::make_shared<SharedImageSet>();
    if (type.kind == TagType::Float) {
        auto image = TypedImage<float>::zeros(ImageDescriptor(PixelType::Float, 1, 1, 1));
        image->at(0, 0, 0) = value.asFloat();
        set->add(std::make_shared<SharedImage>(std::move(image)));
        return set;
    }
    uint8_t byte = 0;
    if (type.kind == TagType::Bool) {
        byte = value.asBool() ? 1 : 0;
    } else if (value.asEnum() <= 0xFFFF) {
        // An enum value the mapping leaves out is 0.
        const auto it = mapping.find(uint16_t(value.asEnum()));
        if (it != mapping.end())
            byte = uint8_t(it->second);
    }
    auto image = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 1, 1, 1));
    image->at(0, 0, 0) = byte;
    set->add(std::make_shared<SharedImage>(std::move(image)));
    return set;
}

// Crops the set it is given instead of producing a new one, so whoever shares that set sees the
// cropped images. The caller relies on this for label maps that are already stored in the item.
void cropInPlace(SharedImageSet &set, const Eigen::Vector3i &lower, const Eigen::Vector3i &upper)
{
    BasicImageProcessing cropping(&set);
    cropping.setMode(BasicImageProcessing::Crop);
    cropping.setCreateNew(false);
    cropping.setCropParams(lower, upper);
    cropping.compute();
}

}  // namespace

// Sets the parameters and initialises at once, so construction opens the project and throws if
// that fails. No layers or tags are configured on this path, so items carry the image alone until
// configure is called.
VindraProjectDataReader::VindraProjectDataReader(std::string projectPath, bool shuffleOrder,
                                                 bool verbose)
    : DataReader(kReaderName, verbose)
{
    path.setValue(projectPath);
    shuffle.setValue(shuffleOrder);
    init();
}

VindraProjectDataReader::VindraProjectDataReader(const Properties &properties)
    : DataReader(kReaderName, false)
{
    // The qualified name states that this class's own version runs: a virtual call in a
    // constructor would not reach a derived class anyway. Configuring also initialises, so the
    // project is open when the constructor returns.
    VindraProjectDataReader::configure(&properties);
}

VindraProjectDataReader::~VindraProjectDataReader() = default;

// The token is overwritten with empty text after the base class has written its parameters, so it
// does not leave the reader with an exported configuration. Whoever restores a remote reader from
// that configuration has to supply the token again.
void VindraProjectDataReader::configuration(Properties *properties) const
{
    DataReader::configuration(properties);
    if (properties)
        properties->setParam(accessToken.key(), std::string());
}

// Reads one section into the field names and the configured mappings. An entry "Organs" with
// field_name "labels" and Liver "1" gives the field "labels" and the mapping {Liver: "1"}. The
// values stay text here, because the names and limits to check them against are known only once
// the project is open. A missing or empty section is passed over and leaves the found flag as it
// was.
void VindraProjectDataReader::readSection(const Properties &properties, const char *section,
                                          std::vector<std::string> &reserved,
                                          std::vector<std::string> &used, bool &found)
{
    const Properties *block = properties.subProperties(section);
    if (!block || block->subProperties().empty())
        return;
    found = true;
    const auto contains = [](const std::vector<std::string> &names, const std::string &name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    for (const auto &[name, entry] : block->subProperties()) {
        // A reference into the member table, so the assignments below change the stored name
        // directly. The entry's own name serves until a field_name parameter replaces it.
        std::string &fieldName = m_fieldNames[name];
        fieldName = name;
        std::map<std::string, std::string> values;
        for (const Properties::Param &param : entry->params()) {
            if (param.name() != "field_name") {
                values[std::string(param.name())] = param.text();
                continue;
            }
            fieldName = param.text();
            if (contains(reserved, fieldName))
                fail(fmt::format("Field name '{}' conflicts with the data field name '{}'. Choose "
                                 "a different field name to avoid overwriting the main image "
                                 "data.",
                                 fieldName, dataName.value()));
            if (contains(used, fieldName))
                fail(fmt::format(
                    "Field name '{}' is used by multiple layers. Field names must be unique.",
                    fieldName));
            used.push_back(fieldName);
        }
        if (!contains(used, fieldName))
            used.push_back(fieldName);
        // The whole set of values is replaced when the entry was configured before; old and new
        // values of one entry are not merged. An entry without values is stored too, because its
        // presence alone requests the field.
        m_configuredMappings[name] = std::move(values);
    }
}

// Null changes nothing. Otherwise the sections are read first and the project is opened last, so a
// bad section throws before the project is touched.
void VindraProjectDataReader::configure(const Properties *properties)
{
    if (!properties)
        return;
    DataReader::configure(properties);
    // The entries are added to and overwritten, never cleared: a reader may be configured in
    // steps, and entries a later configuration does not name stay.
    std::vector<std::string> reserved{dataName.value()};
    std::vector<std::string> used;
    bool found = false;
    // Both sections share the lists of names, so a field_name given in the tags is also checked
    // against the fields of the layers. The entries land in one table too and are later matched by
    // name to layers and tags alike, whichever section held them.
    readSection(*properties, "layers", reserved, used, found);
    readSection(*properties, "tags", reserved, used, found);
    if (!found)
        fail("No 'layers' nor 'tags' section found in configuration. At least one layer must be "
             "configured.");
    if (const Properties *filter = properties->subProperties("filter"))
        for (const Properties::Param &param : filter->params())
            m_filterConfiguration[std::string(param.name())] = param.text();
    // Without this, init would return at once on a reader that was already set up, and the new
    // entries would have no value mappings. The price is that the project is opened again with
    // each configuration.
    m_initialized = false;
    init();
}

// Sets m_project or throws. A remote location needs an access token, which is registered for that
// location before loading; a local one is reduced to its folder and may be upgraded first.
void VindraProjectDataReader::openProject()
{
    const std::string location = path.value();
    if (Project::isRemoteProjectPath(QString::fromStdString(location))) {
        if (accessToken.value().empty())
            fail("Access token is required for remote projects");
        QVX_LOG_INFO(kCategory, "Loading remote Vindra project: {}", location);
        auto provider = std::make_shared<Network::StaticAuthorizationProvider>();
        provider->addAuthorization(location, accessToken.value());
        m_project = Project::loadRemoteProject(location, provider, nullptr);
        if (!m_project)
            fail("Could not load remote project from " + location);
        return;
    }
    // Accepts the project folder or a file inside it. For "/data/p" the file name is appended and
    // taken off again by the parent lookup below, so "/data/p" and "/data/p/project.xml" both lead
    // to the folder "/data/p".
    Filesystem::Path file(location);
    if (file.isDirectory())
        file = file / Filesystem::Path("project.xml");
    const QString folder = QString::fromStdString(file.parentDirectory().string());
    Properties root = ProjectHelpers::readRootProperties(folder);
    QVX_LOG_INFO(kCategory, "Loading local Vindra project: {}", utf8(folder));
    // An older project is upgraded only when the configuration allows it, since the upgrade can
    // leave changes in the project's location. The upgraded properties replace the ones read, so
    // that the project is opened from the new form.
    if (ProjectHelpers::projectVersion(root) == ProjectHelpers::ProjectVersionStatus::Older) {
        if (!internallyUpdateProject.value())
            fail("Could not load project from " + utf8(folder)
                 + " due to outdated project version. Consider setting "
                   "internally_update_project=true to upgrade the project."
                 + " Note: For some versions, this may result in orphaned changes to the project "
                   "that persist in the project location.");
        QVX_LOG_INFO(kCategory, "Vindra project version is older than supported, attempting "
                                "internal upgrade to latest version");
        root = ProjectHelpers::updateToLatestVersion(folder, root, nullptr);
    }
    m_project = ProjectHelpers::openLocalProject(folder, std::move(root), false).project;
    if (!m_project)
        fail("Could not load project from " + utf8(folder));
}

// Does its work once until configure clears the flag. The flag is set at the very end, so after an
// exception the next call starts over from opening the project.
void VindraProjectDataReader::init()
{
    if (m_initialized)
        return;
    openProject();
    // The order matters. The filter and the mappings need the open project, and the selection
    // needs both: the filter to match tags, and the mappings to know which layers must have data.
    m_tagFilter = tagFilterFromConfiguration(m_filterConfiguration, *m_project);
    generateTagMapping();
    validateProjectCompatibility();
    prepareDatasetSelection();
    if (m_selectedIndices.empty())
        fail("No datasets match the specified filter criteria or have required data files. Check "
             "your filter configuration and ensure data files exist.");
    m_initialized = true;
}

// Translates the filter text into a filter state, using the tag types of the opened project. An
// unknown tag throws, because ignoring it would silently select other datasets than asked for; an
// unknown enum value or 'match' word only logs a warning.
TagFilterState VindraProjectDataReader::tagFilterFromConfiguration(
    const std::map<std::string, std::string> &filter, Project &project) const
{
    const TagSystem &tags = project.tagSystem();
    const std::vector<TagType> &types = tags.tagTypes();
    TagFilterState state;
    state.setEmptyFilters(types);
    for (const auto &[key, value] : filter) {
        std::string lowerKey = key;
        String::toLower(lowerKey);
        // The keys "invert" and "match" are options of the whole filter, recognised in any letter
        // case before tag names are looked up.
        if (lowerKey == "invert") {
            state.setInvert(stringRepresentsTrue(value));
            continue;
        }
        if (lowerKey == "match") {
            std::string lowerValue = value;
            String::toLower(lowerValue);
            if (lowerValue == "any")
                state.setMatchAny();
            else if (lowerValue == "all")
                state.setMatchAll();
            else
                QVX_LOG_WARN(kCategory, "The 'match' attribute must be either 'any' or 'all'");
            continue;
        }
        const std::optional<std::size_t> index
            = tags.tagIndexByName(QString::fromUtf8(key.c_str()));
        if (!index)
            fail(fmt::format("Cannot find tag defined in filter: {}", key));
        const TagType &type = types[*index];
        if (type.kind == TagType::Bool) {
            // Position 0 is the choice for true and position 1 the choice for false, so text other
            // than "true" or "1" filters for false.
            state.setBoolFilter(*index, stringRepresentsTrue(value)
                                            ? TagFilterState::BoolFilter(0)
                                            : TagFilterState::BoolFilter(1));
        } else if (type.kind == TagType::Float) {
            state.setFloatFilter(*index, QString::fromStdString(value));
        } else {
            // Holds positions in the tag's list of enum values, not the names. The filter is set
            // even when no name matched, then with an empty set.
            std::set<unsigned long> positions;
            for (std::size_t i = 0; i < type.enumValues.size(); ++i)
                if (utf8(type.enumValues[i].name) == value)
                    positions.insert(i);
            if (positions.empty())
                QVX_LOG_WARN(kCategory, "Filter did not find enum {} for tag {}", value,
                             utf8(type.name));
            state.setEnumFilter(*index, positions);
        }
    }
    return state;
}

// Refuses a layer whose kind the project type does not include. It looks only at the configured
// names, so a project without geometric annotations is fine as long as no such layer is requested.
void VindraProjectDataReader::validateProjectCompatibility() const
{
    bool pixelwise = false;
    bool geometric = false;
    for (const auto &entry : m_configuredMappings) {
        for (const auto &layer : m_project->pixelwiseLayers())
            pixelwise = pixelwise || utf8(layer->name()) == entry.first;
        for (const auto &layer : m_project->geometricAnnotationLayers())
            geometric = geometric || utf8(layer->name()) == entry.first;
    }
    const Flags<ProjectType> types = m_project->settings().projectType;
    if (pixelwise && !types.testFlag(ProjectType::PixelwiseSegmentation))
        fail("Configuration requests pixelwise layers, but project does not support pixelwise "
             "annotation");
    if (geometric && !types.testFlag(ProjectType::GeometricAnnotations))
        fail("Configuration requests geometric annotation layers, but project does not support "
             "geometric annotation annotation");
    if (isVerbose())
        QVX_LOG_INFO(kSummaryCategory,
                     "Project compatibility validated. Using {} pixelwise layers, {} geometric "
                     "annotation layers",
                     pixelwise ? m_project->pixelwiseLayers().size() : 0,
                     geometric ? m_project->geometricAnnotationLayers().size() : 0);
}

// Keeps the indices of the datasets that match the tag filter and have data for each mapped layer.
// One missing label file is enough to drop a dataset. Missing tags do not drop it; they are
// noticed when the item is read.
void VindraProjectDataReader::prepareDatasetSelection()
{
    m_selectedIndices.clear();
    const auto matches = m_tagFilter.matchFunction(m_project->tagSystem().tagTypes());
    const auto &descriptors = m_project->descriptors();
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        DataDescriptor &descriptor = *descriptors[i];
        if (!matches(descriptor.tags().values()))
            continue;
        bool lacksData = false;
        const auto &pixelwise = m_project->pixelwiseLayers();
        // The position of a layer in the project is also the position of its data in the
        // descriptor, so the index has to be carried along with the name.
        for (std::size_t l = 0; l < pixelwise.size(); ++l)
            if (m_valueMappings.count(utf8(pixelwise[l]->name())))
                lacksData = lacksData || !descriptor.pixelwise(l)->hasData();
        const auto &geometric = m_project->geometricAnnotationLayers();
        for (std::size_t l = 0; l < geometric.size(); ++l)
            if (m_valueMappings.count(utf8(geometric[l]->name()))) {
                // Both conditions are needed: a descriptor may have no path at all, or name a file
                // that is not on disk.
                const QString file = descriptor.geometricAnnotations(l)->dataPath();
                lacksData = lacksData || file.isEmpty() || !Filesystem::Path(utf8(file)).exists();
            }
        if (!lacksData)
            m_selectedIndices.push_back(i);
    }
    // Puts the cursor at the start of the new list and shuffles it if that is asked for, so the
    // first pass is shuffled like later ones.
    reset();
}

// Starts a new pass. The shuffle works on the current order in place, so each pass permutes the
// one before and the project order is not restored. Lists with fewer than two entries draw no
// random number.
void VindraProjectDataReader::reset()
{
    m_cursor = 0;
    if (!shuffle.value() || m_selectedIndices.size() < 2)
        return;
    Random::Pcg64Engine &random = randomEngine();
    for (std::size_t i = 1; i < m_selectedIndices.size(); ++i) {
        // The partner comes from the positions 0 to i, with i itself included so that an entry may
        // stay where it is. With three entries, position 1 swaps with 0 or 1, then position 2 with
        // 0, 1 or 2.
        const std::size_t j = std::size_t(random() % (i + 1));
        if (i != j)
            std::swap(m_selectedIndices[i], m_selectedIndices[j]);
    }
}

// Turns the configured names and texts into mappings from a position in the project's list to an
// output value. It first rejects entries the project does not know, then gathers the value names
// of layers and tags in one common form, and finally checks and converts the texts. A layer
// without types gets no mapping, so later steps pass it over.
void VindraProjectDataReader::generateTagMapping()
{
    const auto &pixelwise = m_project->pixelwiseLayers();
    const auto &geometric = m_project->geometricAnnotationLayers();
    const std::vector<TagType> &tags = m_project->tagSystem().tagTypes();
    for (const auto &entry : m_configuredMappings) {
        const auto named = [&](const auto &list) {
            return std::any_of(list.begin(), list.end(),
                               [&](const auto &item) { return utf8(item->name()) == entry.first; });
        };
        const bool isTag = std::any_of(tags.begin(), tags.end(), [&](const TagType &tag) {
            return utf8(tag.name) == entry.first;
        });
        if (!named(pixelwise) && !named(geometric) && !isTag)
            fail(fmt::format("Layer '{}' specified in configuration does not exist in the project",
                             entry.first));
    }

    std::vector<AttributeDetail> details;
    for (const auto &layer : pixelwise)
        if (m_configuredMappings.count(utf8(layer->name())) && !layer->types().empty()) {
            AttributeDetail detail{utf8(layer->name()), {}, EntryKind::Pixelwise, 255};
            for (const auto &type : layer->types())
                detail.valueNames.push_back(utf8(type.name));
            details.push_back(std::move(detail));
        }
    for (const auto &layer : geometric)
        if (m_configuredMappings.count(utf8(layer->name())) && !layer->types().empty()) {
            AttributeDetail detail{utf8(layer->name()), {}, EntryKind::GeometricAnnotation, 0xFFFF};
            for (const auto &type : layer->types())
                detail.valueNames.push_back(utf8(type.name));
            details.push_back(std::move(detail));
        }
    for (const TagType &tag : tags)
        if (m_configuredMappings.count(utf8(tag.name))) {
            AttributeDetail detail{utf8(tag.name), {}, EntryKind::Tag, 255};
            for (const auto &value : tag.enumValues)
                detail.valueNames.push_back(utf8(value.name));
            details.push_back(std::move(detail));
        }

    for (const AttributeDetail &detail : details) {
        const std::map<std::string, std::string> &configured
            = m_configuredMappings.at(detail.entryName);
        std::map<uint16_t, uint16_t> mapping;
        // No values configured means different things per kind. A label map gets an empty mapping,
        // which keeps its stored values; the others map each position to itself, so three enum
        // values give {0: 0, 1: 1, 2: 2}.
        if (configured.empty()) {
            if (detail.kind != EntryKind::Pixelwise)
                for (std::size_t i = 0; i < detail.valueNames.size(); ++i)
                    mapping[uint16_t(i)] = uint16_t(i);
        } else {
            std::map<std::string, uint16_t> values;
            for (const auto &[name, text] : configured) {
                // A misspelt name has to stop here, since otherwise the label it was meant for
                // would silently become background or be left out.
                if (std::find(detail.valueNames.begin(), detail.valueNames.end(), name)
                    == detail.valueNames.end())
                    fail(fmt::format("{} name '{}' specified in '{}' does not exist in the project",
                                     kindName(detail.kind), name, detail.entryName));
                const std::optional<uint16_t> value = parseValue(text, detail.limit);
                if (!value)
                    fail(fmt::format("Invalid value '{}' for '{}' in '{}'", text, name,
                                     detail.entryName));
                values[name] = *value;
            }
            // Walks the project's names, so those not configured are handled too. For a label map
            // with Liver, Spleen and Tumor, the values Liver 1 and Tumor 2 give {0: 1, 1: 0, 2:
            // 2}. For annotations or a tag the same input gives {0: 1, 2: 2}, and the gap means
            // that the value is left out.
            for (std::size_t i = 0; i < detail.valueNames.size(); ++i) {
                const auto it = values.find(detail.valueNames[i]);
                if (it != values.end())
                    mapping[uint16_t(i)] = it->second;
                else if (detail.kind == EntryKind::Pixelwise)
                    mapping[uint16_t(i)] = 0;
            }
        }
        // Stored even when the mapping is empty, because the presence of the entry is what marks a
        // layer or tag as wanted.
        m_valueMappings[detail.entryName] = std::move(mapping);
    }
    logMappingSummary();
}

// Writes the mapping as configured, in project order, when the reader is verbose. It reads the
// configured texts rather than the finished numbers, so it has to repeat in words what happens to
// names left out: background for label maps, omitted for the rest.
void VindraProjectDataReader::logMappingSummary() const
{
    if (!isVerbose())
        return;
    const auto line = [](const std::string &text) { QVX_LOG_INFO(kSummaryCategory, "{}", text); };
    line("Layer mapping summary:");
    const auto listValues = [&](const std::map<std::string, std::string> &configured,
                                const std::string &name, const char *unspecified) {
        const auto it = configured.find(name);
        line(it != configured.end() ? fmt::format("    '{}' -> {}", name, it->second)
                                    : fmt::format("    '{}' -> {}", name, unspecified));
    };
    for (const auto &layer : m_project->pixelwiseLayers()) {
        const std::string name = utf8(layer->name());
        const auto entry = m_configuredMappings.find(name);
        if (entry == m_configuredMappings.end())
            continue;
        line(fmt::format("  Pixelwise layer '{}' -> field '{}' with {} label types:", name,
                         m_fieldNames.at(name), layer->types().size()));
        if (entry->second.empty())
            line("    Using stored label values (no label mapping configured)");
        else
            for (const auto &type : layer->types())
                listValues(entry->second, utf8(type.name), "0 (background, not specified)");
    }
    for (const auto &layer : m_project->geometricAnnotationLayers()) {
        const std::string name = utf8(layer->name());
        const auto entry = m_configuredMappings.find(name);
        if (entry == m_configuredMappings.end())
            continue;
        line(fmt::format(
            "  Geometric Annotation layer '{}' -> field '{}' with {} annotation types:", name,
            m_fieldNames.at(name), layer->types().size()));
        if (entry->second.empty())
            line("    Using default mapping (all geometric annotations included with original "
                 "indices)");
        else
            for (const auto &type : layer->types())
                listValues(entry->second, utf8(type.name), "omitted (not specified)");
    }
    for (const TagType &tag : m_project->tagSystem().tagTypes()) {
        const std::string name = utf8(tag.name);
        const auto entry = m_configuredMappings.find(name);
        if (entry == m_configuredMappings.end())
            continue;
        line(fmt::format("  Tag '{}' -> field '{}' with {} values:", name, m_fieldNames.at(name),
                         tag.enumValues.size()));
        if (!entry->second.empty())
            for (const auto &value : tag.enumValues)
                listValues(entry->second, utf8(value.name), "omitted (not specified)");
        else if (tag.kind == TagType::Enum)
            line("    Using default mapping (all enum values included with original indices)");
        else if (tag.kind == TagType::Float)
            line("    Floating-point value");
        else
            line("    Boolean value");
    }
    line(fmt::format("Main image data will be stored as field '{}'", dataName.value()));
}

// Builds the item for the dataset under the cursor, or returns nothing at the end of the pass. The
// image comes first because an empty label map is modelled on it, and cropping comes last so that
// image and label maps still have matching frames until then.
std::optional<DataItem> VindraProjectDataReader::next()
{
    if (!m_project)
        fail("No valid project was loaded");
    if (m_cursor >= m_selectedIndices.size())
        return std::nullopt;
    if (m_project->type() == Project::Type::Remote)
        Network::initManager();
    // The cursor moves on before anything is loaded, so after an exception the next call continues
    // with the following dataset.
    DataDescriptor &descriptor = *m_project->descriptors()[m_selectedIndices[m_cursor++]];
    const std::string datasetName = utf8(descriptor.name());

    std::shared_ptr<SharedImageSet> image = descriptor.loadImage(nullptr);
    if (!image)
        fail("Could not load file from " + descriptor.absoluteDataSourcePath().string());

    DataItem item;
    const auto &pixelwise = m_project->pixelwiseLayers();
    for (std::size_t l = 0; l < pixelwise.size(); ++l) {
        const std::string layerName = utf8(pixelwise[l]->name());
        const auto mapping = m_valueMappings.find(layerName);
        if (mapping == m_valueMappings.end())
            continue;
        const DataDescriptor::PixelwiseData &record = *descriptor.pixelwise(l);
        // The result has two levels: the outer one is empty when loading failed, the inner one
        // when there was no label map to load. Only the second case, without a file on disk, is
        // replaced by zeros.
        auto loaded = record.loadLabelMap(nullptr);
        const std::string file = utf8(record.dataPath());
        // A file that is there but cannot be read must not train as background.
        if (!loaded || (!*loaded && !file.empty() && Filesystem::Path(file).exists()))
            fail("Could not load file from " + (file.empty() ? datasetName : file));
        if (!*loaded) {
            QVX_LOG_WARN(kCategory,
                         "Failed to load labelmap for descriptor {} at {}, setting empty",
                         datasetName, file);
            item.set(m_fieldNames.at(layerName), zeroLabelMap(*image));
            continue;
        }
        std::shared_ptr<SharedImageSet> labels = std::move(*loaded);
        // An empty mapping leaves the stored label values alone. Otherwise the positions are
        // translated into the stored values of the types: with the stored values 10 and 20 and the
        // mapping {0: 1, 1: 0}, 10 becomes 1 and 20 becomes 0.
        if (!mapping->second.empty()) {
            std::vector<uint16_t> from;
            std::vector<uint16_t> to;
            const auto &types = pixelwise[l]->types();
            for (const auto &[index, value] : mapping->second)
                if (index < types.size()) {
                    from.push_back(types[index].value);
                    to.push_back(value);
                }
            // Both lists go in together, so a value that is both a source and a target, as in
            // swapping 1 and 2, is part of one replacement request.
            ReplaceValuesAlgorithm replace(labels.get());
            replace.setReplaceValues(from, to);
            replace.compute();
        }
        labels->components().getOrCreate<TargetTag>();
        item.set(m_fieldNames.at(layerName), labels);
    }

    const auto &geometric = m_project->geometricAnnotationLayers();
    for (std::size_t l = 0; l < geometric.size(); ++l) {
        const std::string layerName = utf8(geometric[l]->name());
        const auto mapping = m_valueMappings.find(layerName);
        if (mapping == m_valueMappings.end())
            continue;
        const std::string &field = m_fieldNames.at(layerName);
        // One more than the largest mapped value, so that each mapped value is a valid index
        // below. The mapping {0: 0, 1: 3} gives four classes, of which 1 and 2 stay empty; an
        // empty mapping still gives one.
        std::size_t classes = 1;
        for (const auto &entry : mapping->second)
            classes = std::max<std::size_t>(classes, std::size_t(entry.second) + 1);
        const auto frames = descriptor.geometricAnnotations(l)->loadAnnotations(nullptr);
        if (!frames) {
            QVX_LOG_WARN(kCategory, "Failed to load annotations for descriptor: {}, setting empty",
                         datasetName);
            item.set(field, KeypointSet());
            continue;
        }
        KeypointSet::Points points;
        BoundingBoxSet::Boxes boxes;
        bool sawPoints = false;
        bool sawBoxes = false;
        // The lists are nested as frame, class, annotation. Both kinds get an entry for each
        // frame, even an empty one, so that the position in the list remains the frame number.
        for (const auto &annotations : *frames) {
            std::vector<std::vector<Eigen::Vector3d>> framePoints(classes);
            std::vector<std::vector<Box>> frameBoxes(classes);
            for (const GeometricAnnotation &annotation : annotations) {
                const auto cls = mapping->second.find(uint16_t(annotation.type));
                // The lookup key is cut to 16 bits, so type 65536 would be found as type 0; the
                // range check rejects it. Types without a mapping are skipped, which is how
                // omitted annotations disappear.
                if (annotation.type > 0xFFFF || cls == mapping->second.end())
                    continue;
                if (const auto *point = std::get_if<Eigen::Vector3d>(&annotation.geometry)) {
                    framePoints[cls->second].push_back(*point);
                    sawPoints = true;
                } else if (const auto *box
                           = std::get_if<Geometry::AlignedBox>(&annotation.geometry)) {
                    frameBoxes[cls->second].push_back(Box{box->center(), box->extent()});
                    sawBoxes = true;
                }
            }
            points.push_back(std::move(framePoints));
            boxes.push_back(std::move(frameBoxes));
        }
        // One field can hold points or boxes, not both, so a layer that mixes them on this dataset
        // sets no field and only logs the warning.
        if (sawPoints && sawBoxes)
            QVX_LOG_WARN(kCategory,
                         "Annotation layer {} contains both landmarks and bounding boxes. This is "
                         "not supported at the moment.",
                         layerName);
        else if (sawPoints)
            item.set(field, KeypointSet(std::move(points)));
        else if (sawBoxes)
            item.set(field, BoundingBoxSet(std::move(boxes)));
    }

    const std::vector<TagType> &tags = m_project->tagSystem().tagTypes();
    for (std::size_t k = 0; k < tags.size(); ++k) {
        const std::string tagName = utf8(tags[k].name);
        const auto mapping = m_valueMappings.find(tagName);
        if (mapping == m_valueMappings.end())
            continue;
        bool available = false;
        // The tag is fetched by its position among the project's tag types. One that is not
        // available leaves the field out of the item, so a consumer has to expect that it may be
        // missing.
        const TagValue value = descriptor.tags().getTag(k, &available);
        if (!available) {
            QVX_LOG_WARN(kCategory, "Failed to fetch tag {} from descriptor {}", tagName,
                         datasetName);
            continue;
        }
        if (tags[k].kind != TagType::Bool && tags[k].kind != TagType::Enum
            && tags[k].kind != TagType::Float) {
            QVX_LOG_WARN(kCategory, "{} has undefined tag type", tagName);
            continue;
        }
        item.set(m_fieldNames.at(tagName),
                 std::make_shared<VectorElement>(tagTarget(tags[k], value, mapping->second)));
    }

    const Eigen::Vector3i lower = descriptor.roiLower();
    const Eigen::Vector3i upper = descriptor.roiUpper();
    // Two corners at zero mean that no region was set. A region that starts at the origin still
    // counts, because its upper corner is not zero.
    if (cropToRoi.value() && (!lower.isZero() || !upper.isZero())) {
        if (image->size() > 0)
            cropInPlace(*image, lower, upper);
        for (const auto &layer : pixelwise) {
            const std::string layerName = utf8(layer->name());
            if (!m_valueMappings.count(layerName))
                continue;
            // Fetched back from the item, so replaced label maps and zero maps are cropped alike,
            // with the same corners as the image. The cast gives null for a field that holds no
            // image, and such a field is skipped.
            const auto element
                = std::dynamic_pointer_cast<ImageElement>(item.get(m_fieldNames.at(layerName)));
            if (element && element->imageSet() && element->imageSet()->size() > 0)
                cropInPlace(*element->imageSet(), lower, upper);
        }
    }
    item.set(dataName.value(), image);
    return item;
}

// Enters the reader in the factory under its type name, with a function that builds it from
// properties. Creating a reader that way therefore also opens its project and can throw.
void registerVindraProjectDataReader()
{
    DataReaderFactory::get().registerType(
        VindraProjectDataReader::kTypeName, [](const Properties &properties) {
            return std::unique_ptr<DataReader>(
                std::make_unique<VindraProjectDataReader>(properties));
        });
}

namespace {
/// The library registers its reader when it is loaded, as a plug-in does at its start.
const bool g_registered = (registerVindraProjectDataReader(), true);
}  // namespace

}  // namespace Quarvex::ML
