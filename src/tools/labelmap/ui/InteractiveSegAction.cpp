#include "tools/labelmap/ui/InteractiveSegAction.h"

#include "common/ui/UiHelpers.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "io/LabelMapLoading.h"
#include "io/QvfStorage.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/BrushSettingsWidget.h"
#include "tools/framework/ui/LabelSelector.h"
#include "tools/labelmap/LabelMapEditing.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Qt/QtHelpers.h>
#include <Quarvex/Seg/Brush.h>
#include <Quarvex/Seg/WatershedTool.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLayout>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quarvex {

namespace {

constexpr uint8_t kBackground = Seg::WatershedTool::kBackground;
const Eigen::Vector4d backgroundColor(0.376, 0.49, 0.545, 1.0);
constexpr int kSmoothing = 11;

QString chunkStyle(const char *variable)
{
    return QString("QProgressBar::chunk { color: #ffffff; background-color: %1; }")
        .arg(UI::resolveStyleSheetVariable(variable));
}

}  // namespace

InteractiveSegAction::InteractiveSegAction()
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(200);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_tool)
            m_tool->startComputation();
    });
}

InteractiveSegAction::~InteractiveSegAction()
{
    for (const auto &c : m_activation)
        c->disconnect();
    m_tool.reset();
}

QIcon InteractiveSegAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("InteractiveSegmentationAction.png");
}

QString InteractiveSegAction::text() const
{
    return "Interactive Segmentation";
}

QString InteractiveSegAction::description() const
{
    return "Propagate scribbles to the whole label map";
}

QString InteractiveSegAction::docPath() const
{
    return "annotation.html#interactive-segmentation";
}

void InteractiveSegAction::configure(const Properties *p)
{
    if (!p || !m_autoRun)
        return;
    bool value = false;
    if (p->param("autoRun", value))
        m_autoRun->setChecked(value);
    if (p->param("smoothing", value))
        m_smoothing->setChecked(value);
}

void InteractiveSegAction::configuration(Properties *p) const
{
    if (!p)
        return;
    p->setParam("autoRun", m_autoRun ? m_autoRun->isChecked() : true);
    p->setParam("smoothing", m_smoothing ? m_smoothing->isChecked() : false);
}

QWidget *InteractiveSegAction::ui(QWidget *parent)
{
    QWidget *page = BrushAction::ui(parent);
    auto *group = new QGroupBox("Interactive Segmentation", page);
    group->setObjectName("InteractiveSegmentationGroup");
    auto *layout = new QVBoxLayout(group);
    auto *checks = new QHBoxLayout();
    m_autoRun = new QCheckBox("Auto-Run Segmentation", group);
    m_autoRun->setChecked(true);
    m_smoothing = new QCheckBox("Smoothing", group);
    checks->addWidget(m_autoRun);
    checks->addWidget(m_smoothing);
    layout->addLayout(checks);
    m_run = new QPushButton("Run Segmentation", group);
    m_run->setCheckable(true);
    m_progress = new QProgressBar(group);
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->setFormat("%p%");
    m_accept = new QPushButton("Accept Result", group);
    m_accept->setEnabled(false);
    for (QWidget *w : std::initializer_list<QWidget *>{m_run, m_progress, m_accept})
        layout->addWidget(w);
    if (auto *pageLayout = qobject_cast<QVBoxLayout *>(page->layout()))
        pageLayout->insertWidget(pageLayout->count() - 1, group);

    auto background = std::make_unique<Project::PixelwiseLabelType>();
    background->name = "Background";
    background->value = kBackground;
    background->color = backgroundColor;
    labelSelector()->setBlankOverride(std::move(background));
    labelSelector()->addCustomContextMenuAction("Import Selected Label",
                                                [this] { customImportAction(); });
    labelSelector()->addCustomContextMenuAction("Export Selected Label",
                                                [this] { customExportAction(); });

    QObject::connect(m_smoothing, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_tool)
            return;
        m_tool->setInputSmoothing(on ? kSmoothing : 0);
        if (m_autoRun->isChecked())
            m_tool->startComputation();
    });
    QObject::connect(m_autoRun, &QCheckBox::toggled, this, [this](bool on) {
        if (on && m_tool && m_tool->isIdle())
            m_tool->startComputation();
    });
    QObject::connect(m_run, &QPushButton::clicked, this, [this] {
        m_timer.stop();
        if (m_tool) {
            // The button stops a running job and starts one otherwise; it shows checked while
            // a job runs (started() and stopped() set it).
            if (m_tool->isIdle())
                m_tool->startComputation();
            else
                m_tool->abortComputation(false);
            m_pending = true;
        }
        m_run->setChecked(m_tool && !m_tool->isIdle());
    });
    QObject::connect(m_accept, &QPushButton::clicked, this, [this] {
        m_pending = false;
        acceptSegmentation();
    });
    return page;
}

void InteractiveSegAction::activate()
{
    SharedImageSet *labelMap = currentLabelMap();
    if (labelMap) {
        LabelDataComponent::LabelConfig seeds;
        seeds.name = "Background";
        seeds.color = backgroundColor;
        labelMap->components().getOrCreate<LabelDataComponent>()->setLabelConfig(kBackground,
                                                                                 seeds);
    }
    BrushAction::activate();
    if (!dataSet || !labelMap)
        return;
    m_tool = std::make_unique<Seg::WatershedTool>(dataSet->image(), labelMap, displayAdapter);
    m_tool->setPreviewLightnessShift(0.25);
    m_tool->setShow3DPreview(true);
    m_tool->setUseWindowLevel(true);
    // A new tool starts with the smoothing its check box shows.
    m_tool->setInputSmoothing(m_smoothing && m_smoothing->isChecked() ? kSmoothing : 0);
    updateLabelSettings();
    applyRegion();
    m_tool->enable();
    // The tool's notifications come from its worker: widgets are updated on this thread only.
    m_tool->signalStarted.connect([this] {
        QMetaObject::invokeMethod(
            this, [this] { started(); }, Qt::QueuedConnection);
    });
    m_tool->signalProgress.connect([this](int value, int max) {
        QMetaObject::invokeMethod(
            this, [this, value, max] { setProgress(value, max); }, Qt::QueuedConnection);
    });
    m_tool->signalStopped.connect([this](int reason) {
        QMetaObject::invokeMethod(
            this, [this, reason] { stopped(reason); }, Qt::QueuedConnection);
    });
    m_activation.push_back(
        sharedState->labelMap.changed.connect(this, [this] { updateLabelSettings(); }));
    if (DataSet::PixelwiseData *layer = dataSet->pixelwise())
        m_activation.push_back(layer->signalDataTimestampChanged.connect(
            this, [this](uint64_t) { labelMapEdited(); }));
    m_activation.push_back(dataSet->image()->selection().signalSelectionChanged.connect(
        this, [this] { frameChanged(); }));
    m_activation.push_back(dataSet->signalMaskChanged.connect(this, [this] { regionChanged(); }));
    displayAdapter.update();
    if (m_autoRun && m_autoRun->isChecked())
        m_tool->startComputation();
    m_seedFrame = int(LabelMapEditing::focusedFrame(*dataSet));
    m_changed = false;
}

void InteractiveSegAction::deactivate()
{
    if (m_pending) {
        m_pending = false;
        const auto answer = QMessageBox::question(
            nullptr, "Interactive Segmentation",
            "The result of the interactive segmentation has not been accepted and will be "
            "discarded. Would you like to accept the result?",
            QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes) {
            acceptSegmentation();
        } else if (m_progress) {
            m_progress->setFormat("%p%");
            m_progress->setValue(0);
        }
    }
    if (SharedImageSet *labelMap = currentLabelMap())
        labelMap->components().getOrCreate<LabelDataComponent>()->removeLabel(kBackground);
    DataSet::PixelwiseData *layer = dataSet ? dataSet->pixelwise() : nullptr;
    if (m_tool && layer && m_changed && m_tool->removeSeedsFromLabelMap(m_seedFrame)) {
        layer->incrementDataTimestamp();
        sharedState->undo.recordUndoLevel("Clear Background Seeds", {std::size_t(m_seedFrame)});
    }
    m_tool.reset();
    m_timer.stop();
    BrushAction::deactivate();
    for (const auto &c : m_activation)
        c->disconnect();
    m_activation.clear();
    displayAdapter.update();
}

void InteractiveSegAction::restart()
{
    if (!m_tool)
        return;
    m_tool->discardResult();
    m_tool->abortComputation(false);
    // Nothing is left to accept.
    m_pending = false;
    if (m_accept)
        m_accept->setEnabled(false);
    m_timer.stop();
    trigger();
}

void InteractiveSegAction::labelMapEdited()
{
    m_changed = true;
    if (brush() && brush()->isPainting())
        return;
    restart();
}

void InteractiveSegAction::frameChanged()
{
    restart();
    DataSet::PixelwiseData *layer = dataSet ? dataSet->pixelwise() : nullptr;
    if (m_tool && layer && m_changed && m_tool->removeSeedsFromLabelMap(m_seedFrame)) {
        layer->incrementDataTimestamp();
        sharedState->undo.recordUndoLevel("Clear Background Seeds", {std::size_t(m_seedFrame)});
    }
    m_seedFrame = dataSet ? int(LabelMapEditing::focusedFrame(*dataSet)) : 0;
    m_changed = false;
}

void InteractiveSegAction::regionChanged()
{
    applyRegion();
    restart();
}

void InteractiveSegAction::applyRegion()
{
    const SharedImage *image = dataSet && dataSet->image() ? dataSet->image()->get() : nullptr;
    if (!m_tool || !image)
        return;
    const DataDescriptor &record = dataSet->descriptor();
    const Eigen::Vector3i lower = record.roiLower().cwiseMax(0);
    const Eigen::Vector3i upper = record.roiUpper().cwiseMax(0);
    const ImageDescriptor &d = image->descriptor();
    // A region that leaves nothing of an axis keeps one voxel of it.
    const Eigen::Vector3i extent
        = (Eigen::Vector3i(d.width, d.height, d.slices) - lower - upper).cwiseMax(1);
    m_tool->setCropRegion(extent, lower);
}

void InteractiveSegAction::trigger()
{
    if (m_tool && m_autoRun && m_autoRun->isChecked() && !(brush() && brush()->isPainting()))
        m_timer.start();
}

void InteractiveSegAction::strokeStarted()
{
    BrushAction::strokeStarted();
    if (m_tool)
        m_tool->abortComputation(false);
}

void InteractiveSegAction::labelMapChanged(bool wroteLabel)
{
    // The stamp bumps the layer's timestamp, which sets the change flag (labelMapEdited).
    BrushAction::labelMapChanged(wroteLabel);
}

void InteractiveSegAction::strokeFinished()
{
    BrushAction::strokeFinished();
    trigger();
}

void InteractiveSegAction::started()
{
    if (!m_progress)
        return;
    m_run->setChecked(true);
    m_accept->setEnabled(false);
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->setFormat("%p%");
    m_progress->setStyleSheet(chunkStyle("blue"));
}

void InteractiveSegAction::setProgress(int value, int max)
{
    if (!m_progress)
        return;
    m_progress->setFormat("%p%");
    m_progress->setMaximum(max);
    m_progress->setValue(value);
}

void InteractiveSegAction::stopped(int reason)
{
    if (!m_progress)
        return;
    m_run->setChecked(false);
    if (reason == Seg::WatershedTool::Completed) {
        m_progress->setFormat("Completed");
        m_progress->setStyleSheet(chunkStyle("green"));
        m_progress->setRange(0, 100);
        m_progress->setValue(100);
        m_accept->setEnabled(true);
        m_pending = true;
    } else {
        switch (reason) {
        case Seg::WatershedTool::NoBackgroundSeeds:
            m_progress->setFormat("Need background seeds");
            break;
        case Seg::WatershedTool::TooFewLabels:
            m_progress->setFormat("Need at least 2 labels");
            break;
        case Seg::WatershedTool::Aborted:
            m_progress->setFormat("%p%");
            break;
        case Seg::WatershedTool::Failed:
            m_progress->setFormat("Unknown error?");
            break;
        default:
            break;
        }
        m_progress->setStyleSheet(QString("QProgressBar { color: #000000; background-color: %1; }")
                                      .arg(UI::resolveStyleSheetVariable("yellow")));
        m_progress->setValue(0);
    }
    displayAdapter.update();
}

void InteractiveSegAction::acceptSegmentation()
{
    DataSet::PixelwiseData *layer = dataSet ? dataSet->pixelwise() : nullptr;
    if (m_accept)
        m_accept->setEnabled(false);
    // The result is written into the frame it was computed for, and that frame is the one
    // marked and recorded.
    const int frame = m_tool ? m_tool->resultFrame() : -1;
    if (!layer || frame < 0 || !m_tool->applyResult())
        return;
    layer->incrementDataTimestamp();
    layer->setHasData(uint64_t(frame), true, false);
    sharedState->undo.recordUndoLevel("Interactive Segmentation", {std::size_t(frame)});
}

void InteractiveSegAction::updateLabelSettings()
{
    if (!m_tool)
        return;
    double opacity = sharedState->labelMap.globalOpacity2D;
    if (displayAdapter.number2DViews() > 0) {
        const ImageView2DAdapter view(displayAdapter.view2D(0).view());
        opacity = std::min(opacity, view.blendFactor());
    }
    m_tool->setPreviewOpacity(opacity);
    if (const Project::PixelwiseLayer *layer = project ? project->pixelwise() : nullptr) {
        const auto &types = layer->types();
        const auto &locked = sharedState->labelMap.locked;
        for (std::size_t i = 0; i < types.size(); ++i)
            m_tool->setLocking(types[i].value, i < locked.size() && locked[i]);
    }
}

void InteractiveSegAction::customExportAction()
{
    if (!m_tool || !m_tool->isIdle() || !dataSet || !dataSet->pixelwise())
        return;
    const QString path = QtHelpers::getSaveFilename(
        labelSelector(), "importSelectedLabel", "Export selected Labels", "Quarvex File (*.qvf)");
    if (path.isEmpty())
        return;
    const Project::PixelwiseLabelType *label = labelSelector()->activeLabel(true);
    if (!label)
        return;
    const SharedImageSet *labelMap = currentLabelMap();
    const SharedImage *frame = labelMap ? labelMap->get() : nullptr;
    if (!frame || !frame->mem()) {
        QVX_LOG_ERROR("", "Dataset does not have a labelmap");
        return;
    }
    const ImageDescriptor &d = frame->descriptor();
    auto mask = TypedImage<uint8_t>::zeros(
        ImageDescriptor(PixelType::UInt8, d.width, d.height, d.slices));
    const auto *in = static_cast<const uint8_t *>(frame->mem()->rawPointer());
    uint8_t *out = mask->pointer();
    for (std::size_t i = 0; i < mask->elements(); ++i)
        out[i] = in[i * std::size_t(d.channels)] == label->value ? 1 : 0;
    auto shared = std::make_shared<SharedImage>(std::move(mask), frame->matrix());
    shared->setSpacing(d.spacing, d.isMetric);
    SharedImageSet set(shared);
    set.setModality(Modality::Label);
    bool saved = false;
    // The file is written on a worker; the frameless dialog on the page shows its progress.
    QtHelpers::runInBackground(
        [&](Progress &progress) {
            saved = IO::saveSharedImageSetToQvf(set, path, true, &progress);
        },
        page(), Qt::FramelessWindowHint);
    if (!saved)
        QMessageBox::critical(brushSettings(), "Export failed",
                              "The labelmap could not be exported to the given path. Please "
                              "check that the path exists and is writable");
}

void InteractiveSegAction::customImportAction()
{
    if (!m_tool || !m_tool->isIdle() || !dataSet)
        return;
    static const QString filters = [] {
        const std::vector<std::pair<QString, QStringList>> table
            = {{"MHD Images", {"mhd"}},
               {"NIFTI Images", {"nii", "nii.gz"}},
               {"NRRD Images", {"nrrd"}},
               {"Quarvex Files", {"qvf"}}};
        QStringList all, entries;
        for (const auto &[name, extensions] : table) {
            QStringList patterns;
            for (const QString &e : extensions)
                patterns << "*." + e;
            all << patterns;
            entries << QString("%1 (%2)").arg(name, patterns.join(' '));
        }
        entries.prepend(QString("All supported files (%1)").arg(all.join(' ')));
        return entries.join(";;");
    }();
    const QString path = QtHelpers::getOpenFilename(labelSelector(), "importSelectedLabel",
                                                    "Import selected Labels", filters);
    if (path.isEmpty())
        return;
    // The file is read and fitted to the image on a worker; the frameless dialog on the page
    // shows its progress.
    Utils::Expected<std::unique_ptr<SharedImageSet>> loaded
        = Utils::makeUnexpected(std::string("not read"));
    QtHelpers::runInBackground(
        [&](Progress &progress) {
            loaded = IO::loadLabelMapFromPath(path, dataSet->image(), &progress);
        },
        page(), Qt::FramelessWindowHint);
    if (!m_tool || !dataSet)
        return;
    if (!loaded) {
        UI::showError("Import Label Map",
                      "Could not load background seeds from " + path + ": "
                          + QString::fromStdString(loaded.error()),
                      labelSelector());
        return;
    }
    const Project::PixelwiseLabelType *label = labelSelector()->activeLabel(true);
    if (!label)
        return;
    const uint64_t frame = LabelMapEditing::focusedFrame(*dataSet);
    if (label->value == kBackground) {
        if (m_tool->setBackgroundSeeds(**loaded, nullptr))
            sharedState->undo.recordUndoLevel("Import Background Seeds", {std::size_t(frame)});
        else
            UI::showError("Import Background Seeds",
                          "Could not load background seeds from " + path
                              + ". LabelMap and DataSet might be incompatible.",
                          page());
        return;
    }
    DataSet::PixelwiseData *layer = dataSet->pixelwise();
    SharedImageSet *labelMap = currentLabelMap();
    SharedImage *target = labelMap ? labelMap->get() : nullptr;
    const SharedImage *source = (*loaded)->get();
    if (!layer || !target || !source || !std::as_const(*target).mem() || !source->mem())
        return;
    const MemImage &current = *std::as_const(*target).mem();
    const MemImage &imported = *source->mem();
    if (current.descriptor().pixelType != PixelType::UInt8
        || imported.descriptor().pixelType != PixelType::UInt8
        || current.elements() != imported.elements())
        return;
    // The label goes wherever the imported file is set, never over a locked label.
    const std::array<bool, 256> locked = sharedState->labelMap.lockedLabels();
    const auto *in = static_cast<const uint8_t *>(imported.rawPointer());
    auto *out = static_cast<uint8_t *>(target->mem()->rawPointer());
    const long long n = (long long)current.elements();
    const uint8_t value = label->value;
    for (long long i = 0; i < n; ++i)
        if (in[i] != 0 && !locked[out[i]])
            out[i] = value;
    target->setDirtyMem();
    // Mark the change as strokes do, so that the import is saved and the frame marked.
    layer->incrementDataTimestamp();
    layer->refreshFlagsByHistogram(int(frame));
    sharedState->undo.recordUndoLevel("Import Selected Label", {std::size_t(frame)});
    displayAdapter.update();
}

}  // namespace Quarvex
