/*
 * Takes over the labels of another annotated dataset. Data flows from populateTemplateList(),
 * which filters the project's datasets, through loadTemplate(), which copies the chosen image and
 * label map and pre-aligns them, to apply(), which resamples the labels onto the current image and
 * writes them to the active layer. m_deformationMode decides whether the views show the template
 * or the dataset's own labels, so a change to it is followed by updateTemplateVisibility().
 * unloadTemplate() is the common way back for deactivation, deletion, failure and success, and it
 * also invalidates a read still in progress.
 */
#include "tools/propagation/TemplateDeformationLogic.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "dataset/LabelMapHelpers.h"
#include "project/Project.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/RegistrationModule.h"
#include "tools/propagation/RecordFiles.h"
#include "tools/propagation/ToolPrompts.h"

#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/DataList.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Imaging/BakeDeformationAlgorithm.h>
#include <Quarvex/Imaging/ImageResamplingAlgorithm.h>

#include <QScopeGuard>

#include <algorithm>

namespace Quarvex {

const ToolIdentity &TemplateDeformationLogic::identity()
{
    static const ToolIdentity row{
        kTitle,
        "Deform another annotated image",
        "annotation.html#template-deformation",
        "TemplateDeformationAction.png",
        82,
        21,
        false,
        nullptr,
        {ToolLayers::LabelMaps, ToolLayers::LabelMaps, false, false, ToolImages::One}};
    return row;
}

TemplateDeformationLogic::TemplateDeformationLogic(const ToolContext &context)
    : ToolLogic(context, identity())
{
    showTemplateImage.signalValueChanged.connect(this, [this] { updateTemplateVisibility(); });
    showTemplateLabels.signalValueChanged.connect(this, [this] { updateTemplateVisibility(); });
}

TemplateDeformationLogic::~TemplateDeformationLogic()
{
    // The link goes first because it was built from pointers to the two sets released after it.
    m_linkPose.reset();
    m_templateLabelMap.reset();
    m_templateImage.reset();
}

void TemplateDeformationLogic::configure(const Properties *p)
{
    if (!p)
        return;
    std::string id;
    // A missing identifier clears the remembered one, whereas a missing switch below keeps its
    // current value. The identifier is only stored here; populateTemplateList() turns it into a
    // selection.
    m_storedTemplateId = p->param("templateId", id) ? QString::fromStdString(id) : QString();
    bool shown = false;
    if (p->param("showTemplateImage", shown))
        showTemplateImage.setValue(shown);
    if (p->param("showTemplateLabels", shown))
        showTemplateLabels.setValue(shown);
}

void TemplateDeformationLogic::configuration(Properties *p) const
{
    if (!p)
        return;
    // Only a loaded template is written. An entry merely selected in the list, or an identifier
    // read earlier by configure(), is not.
    if (m_templateRecord)
        p->setParam("templateId", m_templateRecord->identifier().toStdString());
    p->setParam("showTemplateImage", int32_t(showTemplateImage.value() ? 1 : 0));
    p->setParam("showTemplateLabels", int32_t(showTemplateLabels.value() ? 1 : 0));
}

void TemplateDeformationLogic::activate()
{
    if (project()) {
        project()->signalDescriptorsAdded.connect(this, [this] { populateTemplateList(); });
        project()->signalDescriptorModified.connect(
            this, [this](DataDescriptor *) { populateTemplateList(); });
        // m_templateRecord is a raw pointer, so the template has to go while the descriptor still
        // exists. The list itself is rebuilt after the deletion, by the next connection.
        project()->signalBeforeDescriptorDeleted.connect(this, [this](const DataDescriptor *d) {
            if (d && d == m_templateRecord)
                unloadTemplate();
        });
        project()->signalDescriptorsDeleted.connect(this, [this] { populateTemplateList(); });
    }
    // The mode starts before a template is loaded, so the dataset's own label map leaves the views
    // at once and returns with unloadTemplate().
    m_deformationMode = true;
    updateTemplateVisibility();
    populateTemplateList();
    display().update();
}

void TemplateDeformationLogic::deactivate()
{
    // The signals have different argument types, hence the list of base class pointers. A signal
    // connected in activate() must also be named here, or its handler keeps running while the tool
    // is inactive.
    if (project())
        for (SignalBase *signal : std::initializer_list<SignalBase *>{
                 &project()->signalDescriptorsAdded, &project()->signalDescriptorModified,
                 &project()->signalBeforeDescriptorDeleted, &project()->signalDescriptorsDeleted})
            disconnect(*signal);
    unloadTemplate();
}

void TemplateDeformationLogic::populateTemplateList()
{
    // Read before the list is cleared, because selectedTemplate() indexes into it. The pointer is
    // only compared below and not dereferenced, as this also runs after descriptors were deleted.
    DataDescriptor *remembered = selectedTemplate();
    m_templates.clear();
    int rememberedAt = -1;
    int storedAt = 0;
    const DataDescriptor *current = dataSet() ? &dataSet()->descriptor() : nullptr;
    if (project() && current) {
        const ImageMetadata &mine = current->imageMetadata();
        for (const auto &record : project()->descriptors()) {
            const DataDescriptor::PixelwiseData *layer = record->pixelwise();
            const ImageMetadata &theirs = record->imageMetadata();
            // Slice counts need not be equal, only both single or both multiple: 120 and 40 slices
            // match, 1 and 40 do not. Channel and frame counts must be equal, and the current
            // dataset is never its own template.
            if (!layer || !layer->hasData() || record.get() == current
                || theirs.channels != mine.channels || (theirs.slices > 1) != (mine.slices > 1)
                || theirs.images != mine.images)
                continue;
            if (record.get() == remembered)
                rememberedAt = int(m_templates.size());
            if (record->identifier() == m_storedTemplateId)
                storedAt = int(m_templates.size());
            m_templates.push_back(record.get());
        }
    }
    // With three entries, a remembered one at 1 wins over a stored one at 2. If the remembered one
    // is gone, 2 is chosen, and if the stored identifier is not offered either, storedAt is still
    // 0, the first entry.
    m_selected = m_templates.empty() ? -1 : rememberedAt >= 0 ? rememberedAt : storedAt;
    signalTemplatesChanged.emitSignal();
}

void TemplateDeformationLogic::setSelectedIndex(int index)
{
    // An index outside the list becomes -1, which selectedTemplate() reports as null. No signal is
    // emitted.
    m_selected = index >= 0 && index < int(m_templates.size()) ? index : -1;
}

DataDescriptor *TemplateDeformationLogic::selectedTemplate() const
{
    return m_selected >= 0 && m_selected < int(m_templates.size())
               ? m_templates[std::size_t(m_selected)]
               : nullptr;
}

bool TemplateDeformationLogic::loadTemplate()
{
    DataDescriptor *record = selectedTemplate();
    // Events run during the read, so a second call can arrive before the first returns; m_loading
    // turns it away.
    if (m_loading || !record || !dataSet() || !dataSet()->image() || !project())
        return false;
    // The files are read on a worker; the window is drawn and the read can be cancelled
    // meanwhile. Events run during the read: what it was for is looked up again afterwards.
    const QString id = record->identifier();
    const DataSet *current = dataSet();
    const uint64_t unloads = m_unloads;
    m_loading = true;
    std::optional<DataSetFiles> files;
    {
        // The guard clears the flag on every way out of this block, an exception included.
        const auto done = qScopeGuard([this] { m_loading = false; });
        files = readRecordFiles(m_runner, *project(), {record, {}, true, "Loading template"});
    }
    // The old pointer may dangle by now, so the record is found again by its identifier. A changed
    // selection, another dataset or an unload in between, such as m_unloads going from 3 to 4,
    // discards what was read.
    record = project() ? project()->findDescriptorFromID(id) : nullptr;
    if (!files || !record || record != selectedTemplate() || dataSet() != current
        || unloads != m_unloads)
        return false;
    auto loaded = DataSet::load(*record, nullptr, &*files);
    const DataSet::PixelwiseData *layer = loaded && *loaded ? (*loaded)->pixelwise() : nullptr;
    if (!loaded || !*loaded || !(*loaded)->image() || !layer || !layer->labelMap()) {
        // The reason stays empty when loading itself succeeded but the dataset has no image or no
        // label map.
        const QString reason = loaded ? QString() : QString::fromStdString(loaded.error());
        QVX_LOG_ERROR("", "Could not load template dataset {}", reason.toStdString());
        if (m_prompts)
            m_prompts->showError(kTitle, QStringLiteral("Could not load dataset"));
        return false;
    }
    // Must come before the new members are set, since it clears the record and both copies.
    unloadTemplate();
    m_templateRecord = record;
    m_templateImage = (*loaded)->image()->clone();
    m_templateLabelMap = layer->labelMap()->clone();
    // Shown over the current image in the layer's colours, the image still visible beneath.
    if (project()->pixelwise())
        Utils::setLabelDataComponent(*m_templateLabelMap, project()->pixelwise()->types(), true,
                                     true, {});
    m_templateLabelMap->components().getOrCreate<DisplayOptions2d>()->setAlpha(0.5);
    auto link
        = RegistrationModule::linkPose(DataList{m_templateImage.get(), m_templateLabelMap.get()});
    // A first guess: the template's intensity centroid onto the current image's.
    auto init = RegistrationModule::registrationInit(dataSet()->image(), m_templateImage.get());
    // The copies are already members here, so a failure has to unload them. If both steps failed,
    // the link's error is the one shown.
    if (!link || !init) {
        if (m_prompts)
            m_prompts->showError(
                kTitle, QString::fromStdString((link ? init.error() : link.error()).message));
        unloadTemplate();
        return false;
    }
    // The link has to be in place before the initial alignment is computed, so that the label map
    // follows its image.
    m_linkPose = std::move(*link);
    (*init)->compute();
    m_deformationMode = true;
    updateTemplateVisibility();
    signalTemplateChanged.emitSignal();
    display().update();
    return true;
}

void TemplateDeformationLogic::unloadTemplate()
{
    ++m_unloads;
    m_deformationMode = false;
    m_templateRecord = nullptr;
    // Runs with the mode already off but the sets still alive: the views hold plain pointers,
    // which have to be taken out before the sets are destroyed.
    updateTemplateVisibility();
    m_linkPose.reset();
    m_templateImage.reset();
    m_templateLabelMap.reset();
    signalTemplateChanged.emitSignal();
}

void TemplateDeformationLogic::updateTemplateVisibility()
{
    if (dataSet() && dataSet()->image()) {
        SharedImageSet *own = dataSet()->pixelwise() ? dataSet()->pixelwise()->labelMap() : nullptr;
        for (const InteractiveViewAdapter &view : display().views()) {
            if (!view.acceptsData(*dataSet()->image()))
                continue;
            std::vector<SharedImageSet *> data = view.visibleData();
            // Erasing before appending keeps a set from being listed twice. With image and own
            // labels visible and only the template labels switched on, the list grows to image,
            // own, template labels, then loses own.
            const auto setShown = [&](SharedImageSet *set, bool shown) {
                if (!set)
                    return;
                data.erase(std::remove(data.begin(), data.end(), set), data.end());
                if (shown)
                    data.push_back(set);
            };
            setShown(m_templateImage.get(), m_deformationMode && showTemplateImage.value());
            setShown(m_templateLabelMap.get(), m_deformationMode && showTemplateLabels.value());
            setShown(own, !m_deformationMode);
            view.setVisibleData(std::move(data));
        }
    }
    display().update();
}

bool TemplateDeformationLogic::apply()
{
    DataSet::PixelwiseData *layer = dataSet() ? dataSet()->pixelwise() : nullptr;
    if (!layer || !dataSet()->image() || !m_templateImage || !m_templateLabelMap)
        return false;
    // A deformable registration left a field on the labels: it is baked in first.
    std::unique_ptr<SharedImageSet> baked;
    if (m_templateLabelMap->deformation(-1)) {
        BakeDeformationAlgorithm bake(m_templateLabelMap.get(), nullptr);
        // Label values are identifiers, not quantities: averaging 2 and 4 would yield 3, a
        // different label. The resampling below uses nearest neighbour for the same reason.
        bake.setNearestInterpolation(true);
        bake.setAdjustSize(true);
        bake.compute();
        baked = bake.takeOutput().extractFirstImage();
    }
    SharedImageSet *source = baked ? baked.get() : m_templateLabelMap.get();
    ImageResamplingAlgorithm resample(source, dataSet()->image());
    resample.setCreateNew(true);
    resample.setInterpolation(ImageResamplingAlgorithm::Nearest);
    resample.compute();
    std::unique_ptr<SharedImageSet> result = resample.takeOutput().extractFirstImage();
    if (!result || !layer->setLabels(*result)) {
        QVX_LOG_ERROR("", "Error during resampling of label map");
        display().update();
        return false;
    }
    // The whole layer was replaced, so the undo level names each frame: 0, 1 and 2 for three
    // frames.
    std::vector<std::size_t> frames(dataSet()->frameCount());
    for (std::size_t f = 0; f < frames.size(); ++f)
        frames[f] = f;
    shared().undo.recordUndoLevel(kUndoName, std::move(frames));
    // Only reached once the labels are written. It drops the template and brings the dataset's
    // own, now replaced, label map back into the views.
    unloadTemplate();
    QVX_LOG_INFO("", "Applied new label map");
    display().update();
    return true;
}

}  // namespace Quarvex
