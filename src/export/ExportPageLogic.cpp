/*
 * Keeps one editable record of export settings, m_choices, in step with the project, the chosen
 * format and the limits of the page's controls. Edits, loaded records and project signals end in
 * changed(), which, while the page is active, refreshes m_preview and applies constrain() before
 * it raises signalChanged. The preview supplies the supported formats that constrain() chooses
 * from, so the two depend on each other and run in that order. m_choices holds the ticks as made;
 * options() derives from it what an export and the stored state receive. An inactive page ignores
 * dataset and list changes and catches up in setActive().
 */
#include "export/ExportPageLogic.h"

#include "common/Utils.h"
#include "dataset/DataDescriptor.h"
#include "export/DatasetSelection.h"
#include "export/LabelEncoding.h"
#include "io/ImageFormats.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>

#include <QCoreApplication>

#include <algorithm>
#include <array>

namespace Quarvex::Export {

namespace {

using Filtering = ExportOptions::FilteringOptions;
using Splitting = ExportOptions::SplittingOptions;

// Texts are looked up under the "ExportView" context, so a translation filed under another context
// name is not found.
QString tr(const char *text)
{
    return QCoreApplication::translate("ExportView", text);
}

/// The tag filters of the dataset choice and of the split (the page's filter buttons).
std::array<TagFilterState *, 4> pageTagFilters(ExportOptions &options)
{
    // The pointers reach into the record passed in and are valid only as long as it lives. The
    // filters inside the tag encodings are not among them; LabelEncoding::fitted deals with those.
    return {&options.filtering.customDataFilter, &options.splitting.balanceDataFilter,
            &options.splitting.trainingSetFilter, &options.splitting.validationSetFilter};
}

/// A tag filter that does not fit the project's tags becomes an empty one that does, as the
/// filter buttons show it.
void fitTagFilters(ExportOptions &options, const std::vector<TagType> &tags)
{
    for (TagFilterState *filter : pageTagFilters(options)) {
        // A filter that still fits is left untouched, so loading a record keeps its tag choices
        // where the project allows it.
        if (!filter->isValid(tags)) {
            *filter = TagFilterState();
            filter->setEmptyFilters(tags);
        }
    }
}

/// The record as a freshly shown page holds it before any choice.
ExportOptions initialChoices(const Project &project)
{
    ExportOptions options;
    fitTagFilters(options, project.tagSystem().tagTypes());
    // Both labelled-only switches differ from the defaults of ExportOptions, where they are off;
    // resetOptions() starts from those defaults and not from this record.
    options.filtering.exportOnlyLabeled = true;
    options.filtering.exportOnlyLabeledFrames = true;
    options.labelEncoding = LabelEncoding::defaults(project);
    return options;
}

/// Values the page's controls cannot show come back as they show them.
void clampToControls(ExportOptions &options)
{
    // Example: a stored proportion of 0 becomes 1 and a fold count of 1 becomes 2, since cross
    // validation needs at least two folds.
    Splitting &split = options.splitting;
    split.splitProportion = std::clamp(split.splitProportion, 1, 99);
    split.splitNumber = std::clamp(split.splitNumber, 1, 99);
    split.splitRandomSeed = std::clamp(split.splitRandomSeed, 1, 9999);
    split.splitRandomSeedCV = std::clamp(split.splitRandomSeedCV, 1, 9999);
    split.foldsNumber = std::clamp(split.foldsNumber, 2, 99);
    for (int axis = 0; axis < 3; ++axis) {
        options.resamplingSize[axis] = std::clamp(options.resamplingSize[axis], 1, 9999);
        // Zero spacing passes the clamp because the control can show it; exportEnabled() is what
        // refuses it.
        options.resamplingResolution[axis]
            = std::clamp(options.resamplingResolution[axis], 0.0, 99.99);
    }
}

}  // namespace

// These texts are also the keys between list and record: selectionText() returns them and
// setSelectionText() compares with them. They are not translated here, and a text that differs
// from its constant falls back to the first choice.
const QString ExportPageLogic::kAllDatasets = QStringLiteral("All datasets");
const QString ExportPageLogic::kVisibleDatasets
    = QStringLiteral("Datasets currently visible in the database");
const QString ExportPageLogic::kSelectedDatasets
    = QStringLiteral("Datasets selected in the database");
const QString ExportPageLogic::kMatchingDatasets = QStringLiteral("Datasets with specific tags");
const QString ExportPageLogic::kSplitRandom = QStringLiteral("Random");
const QString ExportPageLogic::kSplitCrossValidation = QStringLiteral("Cross validation");
const QString ExportPageLogic::kSplitTags = QStringLiteral("Tags");

ExportPageLogic::ExportPageLogic(Project &project, ProjectSortFilter &sortFilter,
                                 const std::vector<IO::OutputFormat> &formatTable)
    : m_project(project)
    , m_choices(initialChoices(project))
    , m_preview(project, sortFilter, formatTable)
{
    // The initial record has no format yet; this picks the first supported one and applies its
    // limits before anyone reads the choices.
    constrain();

    // Dataset and list changes are dropped while the page is inactive, as setActive(true)
    // recomputes everything anyway.
    const auto refresh = [this] {
        if (m_active)
            update();
    };
    m_project.signalDescriptorsAdded.connect(this, refresh);
    m_project.signalDescriptorsDeleted.connect(this, refresh);
    sortFilter.signalListChanged.connect(this, refresh);
    // The summary follows the list, not the selection: only the exported datasets change.
    sortFilter.signalSelectionChanged.connect(this, [this] {
        if (m_active)
            changed();
    });
    // The list must never hold a record that is being destroyed.
    m_project.signalBeforeDescriptorDeleted.connect(
        this, [this](const DataDescriptor *gone) { m_preview.forget(gone); });
    m_project.signalTagsChanged.connect(this, [this] {
        // Filters of the old tags mean nothing for the new ones: they restart empty.
        const std::vector<TagType> &tags = m_project.tagSystem().tagTypes();
        // The reset has to come before fitTagFilters(), which keeps a filter that passes isValid()
        // and so could carry an old choice over.
        for (TagFilterState *filter : pageTagFilters(m_choices))
            *filter = TagFilterState();
        fitTagFilters(m_choices, tags);
        auto encodings = m_choices.labelEncoding;
        // The encodings are copied so that the old tag entries can be removed first; the label and
        // annotation encodings are still handed on for fitting, together with the shown page.
        encodings.tags.clear();
        m_choices.labelEncoding
            = LabelEncoding::fitted(m_project, encodings, encodings.activeExportType);
        // Without tags, selectionItems() no longer offers the tag entry, so a choice left on it
        // would name an item missing from the list. The split mode below follows the same rule.
        if (tags.empty() && m_choices.filtering.selection == Filtering::MatchingFilter)
            m_choices.filtering.selection = Filtering::AllDatasets;
        if (tags.empty() && m_choices.splitting.splitMode == Splitting::Tags)
            m_choices.splitting.splitMode = Splitting::Random;
        // Raised before changed(), so the encoding pages are rebuilt from the fitted encodings
        // before listeners react to signalChanged.
        signalLayersChanged();
        changed();
    });
    m_project.signalLayersChanged.connect(this, [this] {
        const auto &encodings = m_choices.labelEncoding;
        // Only the encodings depend on the layers; tag filters and the other choices stay as they
        // are.
        m_choices.labelEncoding
            = LabelEncoding::fitted(m_project, encodings, encodings.activeExportType);
        signalLayersChanged();
        changed();
    });
    m_project.datasetLicenseSystem().signalLicensesChanged.connect(this, [this] {
        // A filter on the old licences is dropped whole, which brings back every licence.
        m_choices.filtering.licenseFilter = DatasetLicenseFilterState();
        changed();
    });
}

ExportPageLogic::~ExportPageLogic() = default;

ExportOptions ExportPageLogic::options() const
{
    ExportOptions options = m_choices;
    // Both choices below "Export only labelled datasets" are greyed out without it, and then
    // they do not apply: the run would otherwise drop every image of an unlabelled multi-image
    // dataset that the page counts as exported.
    options.exportLabelmapOnly
        = m_choices.exportLabelmapOnly && m_choices.filtering.exportOnlyLabeled;
    options.filtering.exportOnlyLabeledFrames
        = m_choices.filtering.exportOnlyLabeledFrames && m_choices.filtering.exportOnlyLabeled;
    // The tick in m_choices stays even when path or interpreter is missing, so the script takes
    // effect again once both are there.
    options.runScript = m_choices.runScript && !m_choices.scriptPath.isEmpty()
                        && Utils::g_pythonInterpreter != nullptr;
    return options;
}

void ExportPageLogic::edit(const std::function<void(ExportOptions &)> &change)
{
    change(m_choices);
    // Applied here as well as in changed(), because changed() skips the constraints while the page
    // is inactive, and because the preview should be refreshed from switches that already agree
    // with the format.
    constrain();
    changed();
}

void ExportPageLogic::setOptions(const ExportOptions &options)
{
    // Format and shown page are saved before m_choices is overwritten, as both serve as fallbacks
    // for a record that names none.
    const IO::OutputFormat *previous = m_choices.imageFormat;
    const auto shownPage = m_choices.labelEncoding.activeExportType;
    m_choices = options;
    clampToControls(m_choices);
    fitTagFilters(m_choices, m_project.tagSystem().tagTypes());
    m_choices.labelEncoding = LabelEncoding::fitted(m_project, options.labelEncoding, shownPage);
    // Catches a record that asks for tag matching in a project without tags; the same test guards
    // the split mode below.
    if (!selectionItems().contains(selectionText()))
        m_choices.filtering.selection = Filtering::AllDatasets;
    if (!splitModeItems().contains(splitModeText()))
        m_choices.splitting.splitMode = Splitting::Random;
    // The previous format is only a candidate: constrain() replaces it if it is not among the
    // supported ones.
    if (!m_choices.imageFormat)
        m_choices.imageFormat = previous;
    constrain();
    changed();
}

// The format is set explicitly because setOptions() would otherwise keep the previous one, and
// NoExportType makes it keep the shown encoding page.
void ExportPageLogic::resetOptions()
{
    ExportOptions defaults;
    const std::vector<const IO::OutputFormat *> &formats = m_preview.supportedFormats();
    defaults.imageFormat = formats.empty() ? nullptr : formats.front();
    defaults.labelEncoding.activeExportType = {NoExportType, 0};
    setOptions(defaults);
}

Utils::Expected<void, Error> ExportPageLogic::loadOptionsFile(const QString &path)
{
    const std::optional<Properties> tree = PropertiesIO::loadFromXML(path.toStdString());
    if (!tree)
        return makeError(
            Error::Code::FileFormat,
            tr("This does not seem to be a valid export configuration file.").toStdString());
    // Reached only once the tree has loaded, so a file that cannot be read leaves the choices as
    // they were.
    configure(&*tree);
    return {};
}

void ExportPageLogic::configure(const Properties *properties)
{
    // Reading into a fresh record means that an entry missing from the tree gives the class
    // default and not the page's current value.
    ExportOptions stored;
    stored.configure(properties);
    setOptions(stored);
}

void ExportPageLogic::configuration(Properties *properties) const
{
    // The effective options are stored, not the raw ticks: labels-only ticked while labelled-only
    // is off is written as off.
    options().configuration(properties);
}

void ExportPageLogic::setActive(bool active)
{
    m_active = active;
    // Turning the page off recomputes nothing; the preview then keeps its last state.
    if (m_active)
        update();
}

void ExportPageLogic::update()
{
    m_preview.summarize();
    changed();
}

void ExportPageLogic::changed()
{
    if (m_active) {
        // A refresh can change which formats are supported, so the chosen format is checked again
        // afterwards. The signal comes last and finds choices and preview up to date.
        m_preview.refresh(m_choices);
        constrain();
    }
    signalChanged();
}

// The format decides which image switches apply: a format that cannot hold image and labels
// in one file, or several images in one file, or unmapped intensities, forces those switches.
// A format no longer offered gives way to the first offered one (none while none fits).
void ExportPageLogic::constrain()
{
    const std::vector<const IO::OutputFormat *> &formats = m_preview.supportedFormats();
    // A reference to the pointer, so the assignments below write straight into m_choices. Formats
    // are compared by address, which requires the choice to be a row of the same table as the
    // supported formats.
    const IO::OutputFormat *&format = m_choices.imageFormat;
    if (format && std::find(formats.begin(), formats.end(), format) == formats.end())
        format = nullptr;
    if (!format && !formats.empty())
        format = formats.front();
    if (!format)
        return;
    // Forced values are not undone later: after a format without multi-image support,
    // splitMultiImages stays on when a more capable format is chosen.
    if (!format->supportsSingleFile)
        m_choices.exportSingleFile = false;
    if (!format->supportsMultipleImages)
        m_choices.splitMultiImages = true;
    if (!format->supportsShiftScale)
        m_choices.applyShiftScale = true;
    // Must come after the format rules. With a format that lacks shift/scale support,
    // applyShiftScale is first forced on and then switched off here, since no image is written.
    if (m_choices.exportLabelmapOnly && m_choices.filtering.exportOnlyLabeled) {
        m_choices.exportSingleFile = false;
        m_choices.applyShiftScale = false;
    }
}

int ExportPageLogic::formatIndex() const
{
    const std::vector<const IO::OutputFormat *> &formats = m_preview.supportedFormats();
    const auto found = std::find(formats.begin(), formats.end(), m_choices.imageFormat);
    return found == formats.end() ? -1 : int(found - formats.begin());
}

void ExportPageLogic::setFormatIndex(int index)
{
    const std::vector<const IO::OutputFormat *> &formats = m_preview.supportedFormats();
    // Covers the -1 that formatIndex() gives for no format; such an index leaves the choices alone
    // and raises no signal.
    if (index < 0 || size_t(index) >= formats.size())
        return;
    edit([&](ExportOptions &options) { options.imageFormat = formats[size_t(index)]; });
}

FormatControls ExportPageLogic::formatControls() const
{
    FormatControls controls;
    const IO::OutputFormat *format = m_choices.imageFormat;
    // The same condition as in constrain(), so a check box is disabled where its value is forced.
    // Without a format the three image switches are disabled and the NIfTI switches and warning
    // hidden.
    const bool labelsOnly = m_choices.exportLabelmapOnly && m_choices.filtering.exportOnlyLabeled;
    controls.singleFileEnabled = format && format->supportsSingleFile && !labelsOnly;
    controls.splitMultiImagesEnabled = format && format->supportsMultipleImages;
    controls.shiftScaleEnabled = format && format->supportsShiftScale && !labelsOnly;
    controls.niftiSwitchesVisible = format && format->algoName == "IO.NiftiIo";
    controls.patientWarningVisible = format && format->name.contains("dicom", Qt::CaseInsensitive)
                                     && !m_choices.preservePatientInformation;
    return controls;
}

bool ExportPageLogic::projectHasTags() const
{
    return !m_project.tagSystem().tagTypes().empty();
}

QStringList ExportPageLogic::selectionItems() const
{
    QStringList items{kAllDatasets, kVisibleDatasets, kSelectedDatasets};
    if (projectHasTags())
        items << kMatchingDatasets;
    return items;
}

QString ExportPageLogic::selectionText() const
{
    switch (m_choices.filtering.selection) {
    case Filtering::CurrentlyVisible:
        return kVisibleDatasets;
    case Filtering::CurrentlySelected:
        return kSelectedDatasets;
    case Filtering::MatchingFilter:
        return kMatchingDatasets;
    default:
        return kAllDatasets;
    }
}

void ExportPageLogic::setSelectionText(const QString &text)
{
    Filtering::Selection selection = Filtering::AllDatasets;
    if (text == kVisibleDatasets)
        selection = Filtering::CurrentlyVisible;
    else if (text == kSelectedDatasets)
        selection = Filtering::CurrentlySelected;
    else if (text == kMatchingDatasets)
        selection = Filtering::MatchingFilter;
    edit([selection](ExportOptions &options) { options.filtering.selection = selection; });
}

QStringList ExportPageLogic::splitModeItems() const
{
    QStringList items{kSplitRandom, kSplitCrossValidation};
    if (projectHasTags())
        items << kSplitTags;
    return items;
}

QString ExportPageLogic::splitModeText() const
{
    switch (m_choices.splitting.splitMode) {
    case Splitting::CrossValidation:
        return kSplitCrossValidation;
    case Splitting::Tags:
        return kSplitTags;
    default:
        return kSplitRandom;
    }
}

void ExportPageLogic::setSplitModeText(const QString &text)
{
    Splitting::SplitMode mode = Splitting::Random;
    if (text == kSplitCrossValidation)
        mode = Splitting::CrossValidation;
    else if (text == kSplitTags)
        mode = Splitting::Tags;
    edit([mode](ExportOptions &options) { options.splitting.splitMode = mode; });
}

bool ExportPageLogic::exportEnabled() const
{
    const Eigen::Vector3d &spacing = m_choices.resamplingResolution;
    // The spacing is tested whether or not resampling is switched on. Format and dataset count are
    // not considered here.
    return !m_choices.outputFolder.isEmpty() && spacing.x() != 0.0 && spacing.y() != 0.0
           && spacing.z() != 0.0;
}

}  // namespace Quarvex::Export
