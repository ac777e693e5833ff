#include "common/Utils.h"
#include "export/ExportRunState.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Python/PythonInterpreterInterface.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <exception>
#include <string>

namespace Quarvex::Export::detail {

namespace {

/// What Python gets: a set over the same frames, which the interpreter copies when the script
/// first uses it, so the dataset's own image and labels are never written.
std::shared_ptr<SharedImageSet> argument(const SharedImageSet &set)
{
    return std::shared_ptr<SharedImageSet>(set.clone(SharedImageSet::ShareFrames));
}

/// Runs the script and replaces image and labels with what process() returned; the error text,
/// or empty. Python's errors come as exceptions carrying the interpreter's report.
QString runScript(PythonInterpreterInterface &python, const ExportOptions &options,
                  std::unique_ptr<SharedImageSet> &image, Label &label,
                  const std::function<bool()> &canceled)
{
    // One lock for the whole step, so that no other Python user sees a half-run script. The
    // image sets live in memory: the work needs no OpenGL context and runs on this thread.
    const auto lock = python.holdGIL();
    // Cancel stops a script that runs long (or forever) instead of waiting for it.
    const auto interruption = canceled ? python.interruptWhen(canceled) : nullptr;
    // A process() of an earlier script or dataset must not run when this file defines none.
    python.exec("process = None");
    python.execFileInMain(options.scriptPath.toStdString());
    PythonInterpreterInterface::ImageSetArguments arguments{{"input", argument(*image)}};
    if (label.labelMap)
        arguments.emplace_back("labels", argument(*label.labelMap));
    // Without a label map the script is called without labels; its own default decides.
    const auto result
        = python.evaluate(label.labelMap ? "process(input, labels)" : "process(input)", arguments);
    if (result.size() != 2)
        return QStringLiteral("Python algorithm must return a pair of images and labels");
    const std::shared_ptr<SharedImageSet> &newImage = result[0];
    const std::shared_ptr<SharedImageSet> &newLabels = result[1];
    // Without a label map the second element is not used (it may be None).
    if (!newImage || (label.labelMap && !newLabels))
        return QStringLiteral("Invalid Python output: process must return a pair of image sets "
                              "(quarvex.SharedImageSet)");
    if (label.labelMap && !label.fromTags) {
        const Seg::LabelValidity verdict = Seg::isCompatibleLabelMap(*newImage, *newLabels, true);
        if (verdict != Seg::Valid)
            return QStringLiteral("Invalid Python output: ") + Utils::validityToError(verdict);
    }
    // Python may keep what it returned: the export goes on with copies of its own.
    image = newImage->clone();
    if (label.labelMap) {
        label.labelMap = newLabels->clone();
        // Labels made from tags keep their one value per frame, as the export writes them.
        if (!label.fromTags)
            Seg::ensureCompatibleLabelMap(*image, *label.labelMap);
    }
    return {};
}

}  // namespace

QString runPreProcessingScript(const ExportOptions &options, std::unique_ptr<SharedImageSet> &image,
                               Label &label, const std::function<bool()> &canceled)
{
    PythonInterpreterInterface *python = Utils::g_pythonInterpreter;
    // Options from a file or the stored state may ask for a script where Python did not start:
    // the export stops with that reason rather than write data the script was meant to change.
    if (!python)
        return QStringLiteral("Python support is not available.");
    try {
        return runScript(*python, options, image, label, canceled);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

}  // namespace Quarvex::Export::detail
