#pragma once

#include <Quarvex/Data/RegionOfInterest.h>

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace Quarvex {

class DataDescriptor;
class Progress;
class SharedImageSet;

/// Running an outside algorithm (a Python script, a pixelwise model) on the image of one
/// dataset. Each function takes the dataset's image, its current label map of the target layer
/// and a region of interest, and returns a new label map for the whole image, or null when the
/// algorithm produced none. With a region (any margin non-zero) the algorithm sees only the
/// image and label map cropped to it, and its output is written into a copy of the full label
/// map inside the region only. Every result is checked against the image. The inputs are never
/// written; the caller decides what to do with the result.
///
/// Call them on the GUI thread, one run at a time. Failures throw std::runtime_error with a
/// message for the user: "Unexpected error during cropping", "Generated labels are incompatible
/// with the dataset: <reason>.", "Incompatible dimensions", the model and script errors named
/// below.
namespace Utils {

/// Runs the script's run(image, labels, info) through the Python bridge (see
/// VindraPythonBridgeInterface): the GUI thread gives up the interpreter lock and the script
/// runs holding it, with an OpenGL context current. Needs the Python integration
/// (Utils::g_pythonInterpreter set; callers check), else throws "The python integration has not
/// been initialized, please verify your settings.". A Python error throws with Python's
/// report; a script that returns None gives null. `parent` is not used.
std::unique_ptr<SharedImageSet> runPythonScript(const QString &path, SharedImageSet &image,
                                                SharedImageSet &labels, DataDescriptor &descriptor,
                                                const RegionOfInterest &region, QWidget *parent);

/// Predicts with the pixelwise model of the configuration file `path` (".yaml", ".configtxt")
/// on the calling thread, under a progress window. A model that cannot be created throws
/// "Impossible to create the model: <reason> (see the log file for more details)."; a failed
/// prediction shows the error "Impossible to run this machine learning model." (context
/// "Quarvex Machine Learning Model") and gives null.
std::unique_ptr<SharedImageSet> runPixelwiseModel(const QString &path, SharedImageSet &image,
                                                  SharedImageSet &labels,
                                                  const RegionOfInterest &region);

/// What the runs show while they work. The widget tier installs dialogs at start-up
/// (src/ml/ui); without them the work runs plainly and errors are only logged.
class AlgorithmRunUi
{
public:
    virtual ~AlgorithmRunUi() = default;
    /// Runs `work` on a worker thread while a wait window (title, text) stands over `parent`;
    /// returns when it has finished and rethrows what it threw.
    virtual void runWithWaitDialog(const std::function<void()> &work, const QString &title,
                                   const QString &text, QWidget *parent);
    /// Runs `work` on this thread with a progress window as its Progress (null without one).
    virtual void runWithProgress(const std::function<void(Progress *)> &work);
    /// An error box "Error in <context>" with the message; always logged.
    virtual void showError(const QString &context, const QString &message);
};

/// Replaces the run windows (null restores the plain default); returns the previous ones.
std::unique_ptr<AlgorithmRunUi> setAlgorithmRunUi(std::unique_ptr<AlgorithmRunUi> ui);
AlgorithmRunUi &algorithmRunUi();

/// A cropped copy of `set` (margins of `region`); throws "Unexpected error during cropping".
std::unique_ptr<SharedImageSet> cropToRegion(const SharedImageSet &set,
                                             const RegionOfInterest &region);
/// A copy of `labels` whose frames take `output`'s frames inside the region; throws
/// "Incompatible dimensions" when `output` does not have the region's size.
std::unique_ptr<SharedImageSet> writeBackIntoRegion(const SharedImageSet &labels,
                                                    const SharedImageSet &output,
                                                    const RegionOfInterest &region);
/// Throws "Generated labels are incompatible with the dataset: <reason>." unless `labels`
/// fits `image` (8-bit, one channel, same frames and sizes).
void checkGeneratedLabels(const SharedImageSet &image, const SharedImageSet &labels);

}  // namespace Utils
}  // namespace Quarvex
