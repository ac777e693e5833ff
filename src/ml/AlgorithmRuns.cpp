/*
 * Runs a Python script, a workspace file or a pixelwise model on an image and its label map, and
 * returns the resulting labels as a set the caller owns. When the region is not the whole image,
 * the algorithm gets cropped input, and its output is written back into a copy of the full labels.
 * Results are checked against the image before they are returned, and most failures are thrown as
 * std::runtime_error. Windows, progress and error messages go through one replaceable
 * AlgorithmRunUi for the process, whose default shows no window and calls the work directly.
 */
#include "ml/AlgorithmRuns.h"

#include "common/LabelMapUtils.h"
#include "common/PlatformLibrary.h"
#include "common/Utils.h"
#include "common/VindraPythonBridgeInterface.h"
#include "dataset/DataDescriptor.h"
#include "ml/MlModule.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Framework/ApplicationController.h>
#include <Quarvex/Framework/FrameworkFront.h>
#include <Quarvex/Framework/Workspace.h>
#include <Quarvex/GL/ContextManager.h>
#include <Quarvex/Imaging/BasicImageProcessing.h>
#include <Quarvex/ML/MachineLearningModel.h>
#include <Quarvex/Python/PythonInterpreterInterface.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <filesystem>
#include <stdexcept>

namespace Quarvex::Utils {

// Runs the work at once on the calling thread, so an exception from it reaches the caller
// unchanged.
void AlgorithmRunUi::runWithWaitDialog(const std::function<void()> &work, const QString &title,
                                       const QString &text, QWidget *parent)
{
    static_cast<void>(title);
    static_cast<void>(text);
    static_cast<void>(parent);
    work();
}

// Hands over a null Progress, so work passed here has to cope with having none.
void AlgorithmRunUi::runWithProgress(const std::function<void(Progress *)> &work)
{
    work(nullptr);
}

// The result tells whether the work ran without being cancelled. Nothing can cancel this local
// Progress from outside, so the default answers true and runPythonScript does not throw
// RunCanceled under it.
bool AlgorithmRunUi::runCancellable(const std::function<void(Progress &)> &work,
                                    const QString &title, QWidget *parent)
{
    static_cast<void>(title);
    static_cast<void>(parent);
    Progress progress;
    work(progress);
    return true;
}

void AlgorithmRunUi::showError(const QString &context, const QString &message)
{
    static_cast<void>(context);
    QVX_LOG_ERROR("Vindra.Utils", "{}", message.toStdString());
}

namespace {

// Built on first use with the plain default. The pointer is not null between calls, because
// setAlgorithmRunUi puts a new default in place of a null argument; algorithmRunUi relies on that
// when it dereferences.
std::unique_ptr<AlgorithmRunUi> &runUi()
{
    static std::unique_ptr<AlgorithmRunUi> ui = std::make_unique<AlgorithmRunUi>();
    return ui;
}

}  // namespace

// Hands the earlier object back, so a caller can install its own for a while and reinstall the old
// one afterwards. References obtained from algorithmRunUi() before the swap refer to that returned
// object and last only as long as it does.
std::unique_ptr<AlgorithmRunUi> setAlgorithmRunUi(std::unique_ptr<AlgorithmRunUi> ui)
{
    std::unique_ptr<AlgorithmRunUi> previous = std::move(runUi());
    runUi() = ui ? std::move(ui) : std::make_unique<AlgorithmRunUi>();
    return previous;
}

AlgorithmRunUi &algorithmRunUi()
{
    return *runUi();
}

// Yields a set or throws, but does not return null, so callers dereference the result without a
// test.
std::unique_ptr<SharedImageSet> cropToRegion(const SharedImageSet &set,
                                             const RegionOfInterest &region)
{
    // The crop reads its input only; with createNew the result is a new set in the output.
    BasicImageProcessing crop(const_cast<SharedImageSet *>(&set));
    crop.setMode(BasicImageProcessing::Crop);
    crop.setCreateNew(true);
    crop.setCropParams({region.lowX, region.lowY, region.lowZ},
                       {region.highX, region.highY, region.highZ});
    crop.compute();
    OwningDataList output = crop.takeOutput();
    // One input set must give exactly one output set; any other count is treated as a failed crop.
    if (crop.status() != Algorithm::Success || output.size() != 1)
        throw std::runtime_error("Unexpected error during cropping");
    std::unique_ptr<SharedImageSet> cropped = output.extractFirstImage();
    if (!cropped)
        throw std::runtime_error("Unexpected error during cropping");
    return cropped;
}

// Starts from a full copy of the labels and replaces only the region in each frame, so voxels
// outside it keep their values and the caller's labels are not touched. If a later frame fails,
// the half-written copy is dropped with the exception.
std::unique_ptr<SharedImageSet> writeBackIntoRegion(const SharedImageSet &labels,
                                                    const SharedImageSet &output,
                                                    const RegionOfInterest &region)
{
    std::unique_ptr<SharedImageSet> result = labels.clone();
    for (int i = 0; i < result->size(); ++i) {
        const SharedImage *source = output.get(i);
        // Both sides must be 8-bit unsigned images. The loop counts the frames of the labels, so
        // each of them needs a partner in the output, and a missing one stops the run here.
        auto *target = result->mem(i) ? result->mem(i)->as<uint8_t>() : nullptr;
        const auto *regionImage = source ? source->mem()->as<uint8_t>() : nullptr;
        if (!target || !regionImage)
            throw std::runtime_error("Incompatible dimensions");
        updateRegionWithinROI(*target, *regionImage, region);
        // The pixels were written directly, so the frame has to be told that its memory changed.
        result->get(i)->setDirtyMem();
    }
    return result;
}

// The image has to be the one the labels belong to: the crop for output of cropped size, the whole
// image once the region has been written back.
void checkGeneratedLabels(const SharedImageSet &image, const SharedImageSet &labels)
{
    const Seg::LabelValidity verdict = Seg::isCompatibleLabelMap(image, labels, true);
    if (verdict != Seg::Valid)
        throw std::runtime_error(
            QStringLiteral("Generated labels are incompatible with the dataset: %1.")
                .arg(validityToError(verdict))
                .toStdString());
}

// Ends in one of four ways: new labels, null when the script produced none, RunCanceled after a
// cancel, or std::runtime_error with the message of whatever failed.
std::unique_ptr<SharedImageSet> runPythonScript(const QString &path, SharedImageSet &image,
                                                SharedImageSet &labels, DataDescriptor &descriptor,
                                                const RegionOfInterest &region, QWidget *parent)
{
    PythonInterpreterInterface *interpreter = g_pythonInterpreter;
    VindraPythonBridgeInterface *bridge = g_pythonBridge.get();
    if (!interpreter || !bridge)
        throw std::runtime_error(
            "The python integration has not been initialized, please verify your settings.");
    // The script runs on a worker holding the interpreter lock; this thread lets go of it and
    // waits behind a window whose Cancel interrupts the script.
    const auto released = interpreter->releaseGIL();
    // Exceptions do not leave the work callback. The message and the labels are carried out
    // through these two variables and evaluated on the calling thread once the work has ended.
    std::string error;
    std::unique_ptr<SharedImageSet> result;
    const auto work = [&](Progress &progress) {
        Progress::Task task(&progress, 0, "Running the Python script");
        GL::ContextManager::get().runWithOpenGL(
            [&] {
                // Taken before any use of the interpreter. Locals are destroyed in reverse order,
                // so the interrupt hook below is removed while the lock is still held.
                const auto lock = interpreter->holdGIL();
                const auto interruptible
                    = interpreter->interruptWhen([&task] { return task.wasCanceled(); });
                try {
                    const bool cropped = !region.isWholeImage();
                    std::unique_ptr<SharedImageSet> croppedImage;
                    std::unique_ptr<SharedImageSet> croppedLabels;
                    if (cropped) {
                        croppedImage = cropToRegion(image, region);
                        croppedLabels = cropToRegion(labels, region);
                    }
                    SharedImageSet &imageIn = cropped ? *croppedImage : image;
                    SharedImageSet &labelsIn = cropped ? *croppedLabels : labels;
                    std::unique_ptr<SharedImageSet> produced
                        = bridge->runScript(path.toStdString(), imageIn, labelsIn, descriptor);
                    // Leaves both the message and the result empty, which the caller sees as a
                    // null return and not as an error.
                    if (!produced)
                        return;
                    checkGeneratedLabels(imageIn, *produced);
                    // The base for the write-back is the full label map, not the cropped one the
                    // script received.
                    result = cropped ? writeBackIntoRegion(labels, *produced, region)
                                     : std::move(produced);
                } catch (const std::exception &e) {
                    error = e.what();
                    result.reset();
                }
            },
            false);
    };
    // Cancelling is tested before the message: an interrupted script may also have left an error,
    // and that must not be reported as a failure.
    if (!algorithmRunUi().runCancellable(work, QStringLiteral("Running Python script..."), parent))
        throw RunCanceled();
    if (!error.empty())
        throw std::runtime_error(error);
    return result;
}

namespace {

/// Makes `folder` the process's working folder while it lives (relative paths of a workspace
/// resolve next to its file) and restores the previous one.
class WorkingFolder
{
public:
    // Remembers the current folder before changing it. The setting belongs to the whole process,
    // so relative paths used elsewhere also resolve against the new folder during this time.
    explicit WorkingFolder(const std::filesystem::path &folder)
        : m_previous(std::filesystem::current_path())
    {
        // A folder that cannot be entered leaves the workspace unreadable, which is reported.
        std::error_code ignored;
        std::filesystem::current_path(folder, ignored);
    }
    ~WorkingFolder()
    {
        // The overload with an error code does not throw for a failed change, which matters
        // because this destructor also runs while an exception unwinds a failed run.
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
    }
    // A copy would restore the previous folder a second time, possibly in the middle of another
    // run.
    WorkingFolder(const WorkingFolder &) = delete;
    WorkingFolder &operator=(const WorkingFolder &) = delete;

private:
    std::filesystem::path m_previous;
};

/// The platform's host-side library, opened by the first workspace run rather than with the
/// application; it registers the "Base" algorithms that workspace steps use. When it cannot be
/// opened, every run fails with the reason (logged once).
const FrameworkFront::Api &workspaceHost()
{
    const auto &opened = openPlatformLibraryOnce<FrameworkFront::Api>(
        FrameworkFront::kModuleFile, FrameworkFront::kEntryPoint, "Workspace",
        "Workspaces cannot run: their library cannot be loaded");
    if (!opened)
        throw std::runtime_error(opened.error().message);
    return **opened;
}

/// The host the workspaces run on: one for the program's run, emptied after every run.
ApplicationController &runController()
{
    // If the library cannot be opened, the exception leaves this static uninitialised, and the
    // next call tries again. The controller is destroyed by the same library that created it.
    static const std::unique_ptr<ApplicationController, void (*)(ApplicationController *)>
        controller(workspaceHost().createController(), workspaceHost().destroyController);
    return *controller;
}

}  // namespace

namespace {

/// The workspace run of runWorkspace; `execute` runs the workspace's steps (under a wait window,
/// or plainly on the calling thread).
std::unique_ptr<SharedImageSet>
executeWorkspace(const QString &path, SharedImageSet &image, SharedImageSet &labels,
                 const RegionOfInterest &region,
                 const std::function<void(const std::function<void()> &)> &execute)
{
    const FrameworkFront::Api &host = workspaceHost();
    // Made absolute before the folder changes. With /data as current folder, "runs/a" becomes
    // /data/runs/a and the working folder /data/runs; resolved afterwards, it would point to
    // /data/runs/runs/a.
    const std::filesystem::path file = std::filesystem::absolute(path.toStdString());
    const WorkingFolder folder(file.parent_path());
    const std::unique_ptr<Workspace, void (*)(Workspace *)> workspace(host.createWorkspace(),
                                                                      host.destroyWorkspace);
    if (!host.loadFromFile(*workspace, file.string()))
        throw std::runtime_error("Invalid workspace file.");

    // The workspace works on copies with pixels of their own: the caller's data stay as they are.
    // A cropped run copies the region only.
    const bool cropped = !region.isWholeImage();
    std::unique_ptr<SharedImageSet> imageCopy
        = cropped ? cropToRegion(image, region) : image.clone();
    std::unique_ptr<SharedImageSet> labelsCopy
        = cropped ? cropToRegion(labels, region) : labels.clone();

    // One controller serves all runs, so data left behind by one would show up among the sets of
    // the next.
    ApplicationController &controller = runController();
    // Whatever happens from here, the controller is emptied before the call returns.
    struct Cleanup
    {
        const FrameworkFront::Api &host;
        ApplicationController &controller;
        // Runs before the workspace is destroyed and the old folder restored, since those were
        // declared earlier. It also runs when a later step throws.
        ~Cleanup()
        {
            host.clearData(controller.dataModel());
            host.clearWorkspace(controller.algorithmHistory());
        }
    } cleanup{host, controller};
    // Taken before the pointers are moved away: the data model then owns the sets, and these
    // references are how the rest of the run reaches them.
    SharedImageSet &imageIn = *imageCopy;
    SharedImageSet &labelsIn = *labelsCopy;
    host.addData(controller.dataModel(), std::move(imageCopy));
    host.addData(controller.dataModel(), std::move(labelsCopy));
    // The names "image" and "label" are registered in both the controller's history and the loaded
    // workspace.
    for (Workspace *target : {&controller.algorithmHistory(), workspace.get()}) {
        host.registerData(*target, imageIn, "image");
        host.registerData(*target, labelsIn, "label");
    }

    bool succeeded = false;
    execute([&] {
        GL::ContextManager::get().runWithOpenGL(
            [&] { succeeded = host.execute(*workspace, controller); }, true);
    });
    if (!succeeded)
        throw std::runtime_error("Error during workspace execution.");

    const std::vector<SharedImageSet *> sets = host.allData(controller.dataModel()).getImages();
    if (sets.size() < 2)
        throw std::runtime_error("No data generated by workspace file.");
    // The last image set in the data model counts as the output. It still belongs to the model,
    // which is emptied on return, so the caller gets either a write-back into a copy of the labels
    // or a clone.
    const SharedImageSet &output = *sets.back();
    checkGeneratedLabels(imageIn, output);
    if (cropped)
        return writeBackIntoRegion(labels, output, region);
    std::unique_ptr<SharedImageSet> result = output.clone();
    for (int i = 0; i < result->size(); ++i)
        result->get(i)->setDirtyMem();
    return result;
}

}  // namespace

std::unique_ptr<SharedImageSet> runWorkspace(const QString &path, SharedImageSet &image,
                                             SharedImageSet &labels, const RegionOfInterest &region,
                                             QWidget *parent)
{
    return executeWorkspace(path, image, labels, region, [parent](const auto &work) {
        algorithmRunUi().runWithWaitDialog(work, QStringLiteral("Run Workspace"),
                                           QStringLiteral("Running Workspace..."), parent);
    });
}

// Bypasses the AlgorithmRunUi: the steps run without a wait window, and errors are thrown as in
// runWorkspace.
std::unique_ptr<SharedImageSet> runWorkspaceHere(const QString &path, SharedImageSet &image,
                                                 SharedImageSet &labels,
                                                 const RegionOfInterest &region)
{
    return executeWorkspace(path, image, labels, region, [](const auto &work) { work(); });
}

// A model that cannot be created throws, whereas a failed prediction is logged, shown through the
// AlgorithmRunUi and returned as null. The labels are read only for a cropped run, as the base of
// the write-back.
std::unique_ptr<SharedImageSet> runPixelwiseModel(const QString &path, SharedImageSet &image,
                                                  SharedImageSet &labels,
                                                  const RegionOfInterest &region)
{
    const bool cropped = !region.isWholeImage();
    std::unique_ptr<SharedImageSet> croppedImage;
    if (cropped)
        croppedImage = cropToRegion(image, region);
    const SharedImageSet &input = cropped ? *croppedImage : image;

    ML::MachineLearningModel::CreateResult created
        = MlModule::createWithStatus(path.toStdString(), ML::PredictionOutput::Labels);
    if (!created.model)
        throw std::runtime_error(
            "Impossible to create the model: "
            + created.reason.value_or("please check the model path/configuration")
            + " (see the log file for more details).");

    std::unique_ptr<SharedImageSet> prediction;
    algorithmRunUi().runWithProgress([&](Progress *progress) {
        created.model->setProgress(progress);
        auto predicted = created.model->predict(input);
        // The Progress belongs to the run that just ended, so the model must not keep the pointer
        // beyond this callback.
        created.model->setProgress(nullptr);
        if (predicted)
            prediction = std::move(*predicted);
        else
            QVX_LOG_ERROR("ML", "Prediction failed: {}", predicted.error().message);
    });
    if (!prediction) {
        algorithmRunUi().showError(
            QStringLiteral("Quarvex Machine Learning Model"),
            QStringLiteral("Impossible to run this machine learning model."));
        return nullptr;
    }
    // Carries the input's orientation flag over to the prediction; true is the starting value for
    // the lookup.
    bool topDown = true;
    input.properties().param("topDown", topDown);
    prediction->properties().setParam("topDown", topDown);

    std::unique_ptr<SharedImageSet> result
        = cropped ? writeBackIntoRegion(labels, *prediction, region) : std::move(prediction);
    // Checked after the write-back, so the comparison is with the whole image and not with the
    // crop.
    checkGeneratedLabels(image, *result);
    return result;
}

}  // namespace Quarvex::Utils
