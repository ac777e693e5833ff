/*
 * Runs a file chosen by its path on the current dataset and merges the labels it yields into the
 * active label map. runAlgorithm is the way in: it turns the path into a Kind, lets runKind start
 * the matching runner and hands the result to applyResult, which checks it, keeps locked voxels
 * and records the undo level. Runners report failure by throwing, and runAlgorithm turns that into
 * a message. The recent list lives in the application settings and is read afresh for each change,
 * so the object holds no copy that could go stale.
 */
#include "ml/RunAlgorithmLogic.h"

#include "common/Utils.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "ml/AlgorithmRuns.h"
#include "project/Project.h"
#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Resource.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <QFileInfo>
#include <QSettings>
#include <QUrl>

#include <stdexcept>

namespace Quarvex {

namespace {

// This name and the key below are the storage format of the recent list; changing either hides the
// lists users already have.
constexpr const char *kRecentArray = "recentAlgorithms";
constexpr const char *kRecentKey = "path";
const QString kTitle = QStringLiteral("Run Algorithm");

QSettings applicationSettings()
{
    return QSettings(QStringLiteral("Quarvex"), QStringLiteral("Quarvex Vindra"));
}

// The size is stored explicitly, so when the list shrinks from 5 paths to 4, recentAlgorithms
// stops after 4 whatever is still stored at the fifth index.
void writeRecent(const QStringList &paths)
{
    QSettings settings = applicationSettings();
    settings.beginWriteArray(kRecentArray, int(paths.size()));
    for (int i = 0; i < paths.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(kRecentKey, paths[i]);
    }
    settings.endArray();
}

// isFile() is false for a directory. A path that is no file on disk still passes when the resource
// lookup finds it.
bool namesFile(const QString &path)
{
    return QFileInfo(path).isFile() || Resource::query(path.toStdString()).has_value();
}

}  // namespace

const ToolIdentity &RunAlgorithmLogic::identity()
{
    static const ToolIdentity row{"Run Algorithm",
                                  "Run a Python script, workspace file or model",
                                  "annotation.html#run-script",
                                  "RunAlgorithmAction.png",
                                  85,
                                  22,
                                  true,
                                  nullptr,
                                  kEditsLabelMaps};
    return row;
}

// Looks at the text of the path, not at the file: "a.PY" and "a.py.txt" both give None.
RunAlgorithmLogic::Kind RunAlgorithmLogic::kindOf(const QString &path)
{
    if (path.endsWith(QLatin1String(".qws")))
        return Kind::Workspace;
    if (path.endsWith(QLatin1String(".py")))
        return Kind::Script;
    if (path.endsWith(QLatin1String(".yaml")))
        return Kind::Model;
    return Kind::None;
}

// The switch has no default, so compilers can warn when a new Kind lacks a text.
QString RunAlgorithmLogic::kindText(Kind kind)
{
    switch (kind) {
    case Kind::Workspace:
        return QStringLiteral("Workspace file");
    case Kind::Script:
        return QStringLiteral("Python script");
    case Kind::Model:
        return QStringLiteral("Quarvex Machine Learning Model");
    case Kind::None:
        break;
    }
    return {};
}

RunAlgorithmLogic::RunAlgorithmLogic(const ToolContext &context)
    : ToolLogic(context, identity())
{
}

bool RunAlgorithmLogic::input(const ToolInput &in)
{
    if (in.type != ToolInput::Type::KeyPress)
        return false;
    // The tool's list shows locks and allows no selection.
    static constexpr AnnotationActionSharedState::LabelMapSettings::KeyOptions kLabelKeys{
        true, false, false, false};
    return shared().labelMap.labelKey(kLabelKeys, in.nativeScanCode, in.keyboardModifiers,
                                      in.autoRepeat);
}

// Built on each call because the script entry depends on whether the interpreter exists at that
// moment. Qt's file dialogs expect ";;" between filters.
QString RunAlgorithmLogic::fileFilter()
{
    QStringList filters;
    if (Utils::g_pythonInterpreter)
        filters << QStringLiteral("Python script (*.py)");
    filters << QStringLiteral("Quarvex ML Model (*.yaml)");
    filters << QStringLiteral("Quarvex Workspace (*.qws)");
    return filters.join(QStringLiteral(";;"));
}

QStringList RunAlgorithmLogic::recentAlgorithms()
{
    QSettings settings = applicationSettings();
    QStringList paths;
    const int count = settings.beginReadArray(kRecentArray);
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        paths << settings.value(kRecentKey).toString();
    }
    settings.endArray();
    return paths;
}

// With a, b, c stored, pushing b gives b, a, c. Paths are compared as plain text, so two spellings
// of one file make two entries. The length is not capped here.
void RunAlgorithmLogic::pushAlgorithmToFront(const QString &path)
{
    if (path.isEmpty())
        return;
    QStringList paths{path};
    for (const QString &stored : recentAlgorithms())
        if (stored != path)
            paths << stored;
    writeRecent(paths);
}

// Drops each entry equal to the path and writes the settings only if the list became shorter.
void RunAlgorithmLogic::removeAlgorithmFromRecent(const QString &path)
{
    if (path.isEmpty())
        return;
    const QStringList stored = recentAlgorithms();
    QStringList kept;
    for (const QString &entry : stored)
        if (entry != path)
            kept << entry;
    if (kept.size() != stored.size())
        writeRecent(kept);
}

// Works on the values of `result` in place and leaves `current` alone. With 3 locked, a voxel now
// 3 stays 3 whatever was generated. A voxel now 1 (unlocked) may become 3, since a lock guards
// painted voxels and not the label's growth. A generated 9 that is no label becomes 0.
void RunAlgorithmLogic::mergeLockedLabels(SharedImageSet &result, const SharedImageSet &current,
                                          const std::array<bool, 256> &locked,
                                          const std::array<bool, 256> &known)
{
    for (int i = 0; i < result.size(); ++i) {
        auto *out = result.mem(i)->as<uint8_t>();
        const auto *now = current.get(i) ? current.get(i)->mem()->as<uint8_t>() : nullptr;
        // The loop below indexes both buffers with one counter, so equal element counts are a
        // precondition for it.
        if (!out || !now || now->elements() != out->elements())
            throw std::runtime_error("Generated labels do not match the current label map.");
        uint8_t *values = out->pointer();
        const uint8_t *currentValues = now->pointer();
        for (size_t k = 0, n = out->elements(); k < n; ++k) {
            if (locked[currentValues[k]])
                values[k] = currentValues[k];
            else if (!known[values[k]])
                values[k] = 0;
        }
        // The values were written through a raw pointer, so the image has to be told that its
        // memory changed.
        result.get(i)->setDirtyMem();
    }
}

// Without prompts the context is dropped and just the message reaches the log.
void RunAlgorithmLogic::showError(const QString &context, const QString &message,
                                  bool overPage) const
{
    if (m_prompts)
        m_prompts->showError(context, message, overPage);
    else
        QVX_LOG_ERROR("Vindra.Utils", "{}", message.toStdString());
}

// Needs a dataset with an image, which runAlgorithm has checked. The label map is tested before
// the kind, so a wrong ending on a dataset without a label map reports the missing map.
std::unique_ptr<SharedImageSet> RunAlgorithmLogic::runKind(Kind kind, const QString &path)
{
    DataSet &data = *dataSet();
    SharedImageSet &image = *data.image();
    DataSet::PixelwiseData *layer = data.pixelwise();
    if (!layer || !layer->labelMap())
        throw std::runtime_error("The dataset has no label map to run the algorithm on.");
    SharedImageSet &labels = *layer->labelMap();
    DataDescriptor &descriptor = data.descriptor();
    const Eigen::Vector3i &lower = descriptor.roiLower();
    const Eigen::Vector3i &upper = descriptor.roiUpper();
    const RegionOfInterest region{lower.x(), lower.y(), lower.z(), upper.x(), upper.y(), upper.z()};
    switch (kind) {
    case Kind::Workspace:
        return Utils::runWorkspace(path, image, labels, region, context().parentWidget);
    case Kind::Script:
        // Without the Python integration the run throws the message the user sees.
        return Utils::runPythonScript(path, image, labels, descriptor, region,
                                      context().parentWidget);
    case Kind::Model:
        return Utils::runPixelwiseModel(path, image, labels, region);
    case Kind::None:
        break;
    }
    throw std::runtime_error("Incorrect file extension.");
}

void RunAlgorithmLogic::runAlgorithm(const QString &requested)
{
    // These returns, like the one for a missing file, come before RecentUpdate exists, so they
    // neither change the recent list nor emit its signal.
    if (requested.isEmpty() || !dataSet() || !dataSet()->image() || !project()
        || !project()->pixelwise())
        return;
    QString path = requested;
    if (path.startsWith(QLatin1String("file:///")))
        path = QUrl(path).toLocalFile();
    if (!namesFile(path)) {
        showError(kTitle, QStringLiteral("The file %1 does not exist.").arg(path), true);
        return;
    }

    const Kind kind = kindOf(path);
    // Whatever happens below, a known kind moves to the front and the list is shown again.
    struct RecentUpdate
    {
        // Both references stay valid in the destructor: `path` is declared earlier in the function
        // and so is destroyed later.
        RunAlgorithmLogic &logic;
        const QString &path;
        bool known;
        bool wrongExtension = false;
        // Runs on each way out below, including cancel and error. The signal comes last so that
        // listeners read the updated list. The two flags exclude each other, as wrongExtension is
        // set just for Kind::None.
        ~RecentUpdate()
        {
            if (known)
                pushAlgorithmToFront(path);
            if (wrongExtension)
                removeAlgorithmFromRecent(path);
            logic.signalRecentChanged.emitSignal();
        }
    } recent{*this, path, kind != Kind::None};

    const QString kindName = kindText(kind);
    // Kept for comparison after the run and not dereferenced, since the dataset may be gone by
    // then.
    const DataSet *target = dataSet();
    std::unique_ptr<SharedImageSet> result;
    try {
        result = runKind(kind, path);
    } catch (const Utils::RunCanceled &) {
        // The user stopped the run: nothing is shown and nothing changes.
        return;
    } catch (const std::exception &e) {
        recent.wrongExtension = kind == Kind::None;
        showError(kind == Kind::None ? kTitle : kindName, QString::fromUtf8(e.what()), true);
        return;
    }
    // A script's run waits in an event loop: the dataset it ran on may have gone meanwhile.
    if (result && dataSet() == target && project()->pixelwise())
        applyResult(std::move(result), kindName, path);
}

void RunAlgorithmLogic::applyResult(std::unique_ptr<SharedImageSet> result, const QString &kind,
                                    const QString &path)
{
    SharedImageSet &image = *dataSet()->image();
    result->setModality(Data::Modality::Label);
    // Bounded by both sizes, so a result with too many or too few frames reaches the compatibility
    // check without an index out of range.
    for (int i = 0; i < result->size() && i < image.size(); ++i) {
        const ImageDescriptor &source = image.get(i)->descriptor();
        result->get(i)->setSpacing(source.spacing, source.isMetric);
        result->setMatrix(image.matrix(i), i);
    }
    const Seg::LabelValidity verdict = Seg::isCompatibleLabelMap(image, *result, false);
    // Leaving here keeps the label map untouched and records no undo level.
    if (verdict != Seg::Valid) {
        showError(kind,
                  QStringLiteral("Generated labels are incompatible with the dataset: %1.")
                      .arg(Utils::validityToError(verdict)),
                  false);
        return;
    }

    std::array<bool, 256> locked{};
    std::array<bool, 256> known{};
    const auto &labels = project()->pixelwise()->types();
    const std::vector<bool> &lockFlags = shared().labelMap.locked;
    // Lock flags go by the label's position, the two tables by its value: a first label with value
    // 7 and a set first flag gives locked[7]. A label beyond the end of the flags counts as
    // unlocked.
    for (std::size_t i = 0; i < labels.size(); ++i) {
        known[labels[i].value] = true;
        locked[labels[i].value] = i < lockFlags.size() && lockFlags[i];
    }
    DataSet::PixelwiseData &layer = *dataSet()->pixelwise();
    // Must come before setLabels, which replaces the values the locked voxels are copied from.
    mergeLockedLabels(*result, *layer.labelMap(), locked, known);
    layer.setLabels(*result);

    // The undo level names each frame of the image, because a run may change the whole label map.
    std::vector<std::size_t> frames(std::size_t(image.size()));
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i] = i;
    shared().undo.recordUndoLevel(
        (kind + QLatin1Char(' ') + QFileInfo(path).fileName()).toStdString(), std::move(frames));
    display().update();
}

}  // namespace Quarvex
