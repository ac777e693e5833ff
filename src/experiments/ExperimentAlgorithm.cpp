/*
 * Tells from a file name which kind of algorithm it holds, builds that algorithm, and runs it on
 * one dataset per call. createExperimentAlgorithm loads a model at once, so a bad configuration is
 * reported there, while scripts and workspaces only keep their path and report problems from
 * run(). Models and workspaces are limited to the region of interest taken from the descriptor,
 * whereas a script is handed the descriptor itself. Of the three, only the script run uses the
 * cancel check. What lasts between datasets is the loaded model and the script's first-run flag.
 */
#include "experiments/ExperimentAlgorithm.h"

#include "common/Utils.h"
#include "common/VindraPythonBridgeInterface.h"
#include "dataset/DataDescriptor.h"
#include "ml/AlgorithmRuns.h"
#include "ml/MlModule.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/RegionOfInterest.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/ML/MachineLearningModel.h>
#include <Quarvex/Python/PythonInterpreterInterface.h>

#include <stdexcept>

namespace Quarvex {

std::optional<ExperimentAlgorithmKind> experimentAlgorithmKind(const QString &path)
{
    if (path.endsWith(QLatin1String(".py")))
        return ExperimentAlgorithmKind::PythonScript;
    if (path.endsWith(QLatin1String(".qws")))
        return ExperimentAlgorithmKind::Workspace;
    // The ending is compared as written: "net.yaml" is a model, while "net.YAML" and "net.yml"
    // fall through to no kind at all.
    if (path.endsWith(QLatin1String(".configtxt")) || path.endsWith(QLatin1String(".yaml")))
        return ExperimentAlgorithmKind::Model;
    return std::nullopt;
}

namespace {

RegionOfInterest regionOf(const DataDescriptor &descriptor)
{
    // The descriptor's bounds are passed on as they are, lower corner first and each corner in x,
    // y, z order.
    const Eigen::Vector3i &lower = descriptor.roiLower();
    const Eigen::Vector3i &upper = descriptor.roiUpper();
    return {lower.x(), lower.y(), lower.z(), upper.x(), upper.y(), upper.z()};
}

/// A pixelwise model, loaded once for the whole experiment; it sees the dataset's region of
/// interest only, and its labels go into a copy of the dataset's label map inside the region.
class ModelAlgorithm final : public ExperimentAlgorithm
{
public:
    explicit ModelAlgorithm(std::unique_ptr<ML::MachineLearningModel> model)
        : m_model(std::move(model))
    {
    }

    std::unique_ptr<SharedImageSet> run(SharedImageSet &image, SharedImageSet &labels,
                                        DataDescriptor &descriptor) override
    {
        const RegionOfInterest region = regionOf(descriptor);
        // When the region covers the whole image, the model reads the caller's image directly and
        // no cropped copy is made.
        const bool cropped = !region.isWholeImage();
        std::unique_ptr<SharedImageSet> croppedImage;
        if (cropped)
            croppedImage = Utils::cropToRegion(image, region);
        auto prediction = m_model->predict(cropped ? *croppedImage : image);
        // Two outcomes count as failure: an error, whose message goes to the log, and a success
        // that holds a null label map, which has no error to read.
        if (!prediction || !*prediction) {
            if (!prediction)
                QVX_LOG_ERROR("ML", "Prediction failed: {}", prediction.error().message);
            throw ExperimentAlgorithmFailure(
                QStringLiteral("Quarvex Machine Learning Model"),
                QStringLiteral("Impossible to run this machine learning model."),
                "Error during execution of experiment");
        }
        // A cropped prediction covers the region only, so it has to be merged with the dataset's
        // labels; a whole-image prediction is handed on as it is and `labels` plays no part.
        return cropped ? Utils::writeBackIntoRegion(labels, **prediction, region)
                       : std::move(*prediction);
    }

private:
    std::unique_ptr<ML::MachineLearningModel> m_model;
};

/// A Python script through the bridge: loaded with the first dataset, run again on the others.
/// Takes the interpreter lock for each call, so it runs on any thread; a cancel of the
/// experiment interrupts the script.
class PythonAlgorithm final : public ExperimentAlgorithm
{
public:
    explicit PythonAlgorithm(QString path)
        : m_path(std::move(path))
    {
    }

    std::unique_ptr<SharedImageSet> run(SharedImageSet &image, SharedImageSet &labels,
                                        DataDescriptor &descriptor) override
    {
        VindraPythonBridgeInterface *bridge = Utils::g_pythonBridge.get();
        if (!bridge || !Utils::g_pythonInterpreter)
            throw std::runtime_error("Python support is not available.");
        // The lock is taken first and so released last: the interrupt watch ends while the lock is
        // still held.
        const auto lock = Utils::g_pythonInterpreter->holdGIL();
        const auto interruptible = Utils::g_pythonInterpreter->interruptWhen(cancelCheck());
        const bool first = !m_loaded;
        // Set before the call, so the flag records that a first run was started, even if that run
        // throws.
        m_loaded = true;
        return first ? bridge->runScript(m_path.toStdString(), image, labels, descriptor)
                     : bridge->rerunScript(image, labels, descriptor);
    }

private:
    QString m_path;
    bool m_loaded = false;
};

/// A workspace file, run on copies of each dataset's image and label map within its region of
/// interest; the label map it leaves is the result.
class WorkspaceAlgorithm final : public ExperimentAlgorithm
{
public:
    explicit WorkspaceAlgorithm(QString path)
        : m_path(std::move(path))
    {
    }

    std::unique_ptr<SharedImageSet> run(SharedImageSet &image, SharedImageSet &labels,
                                        DataDescriptor &descriptor) override
    {
        // The workspace is started from its path for each dataset; no state is carried from one to
        // the next.
        return Utils::runWorkspaceHere(m_path, image, labels, regionOf(descriptor));
    }

private:
    QString m_path;
};

}  // namespace

Utils::Expected<std::unique_ptr<ExperimentAlgorithm>, Error>
createExperimentAlgorithm(ExperimentAlgorithmKind kind, const QString &path)
{
    switch (kind) {
    case ExperimentAlgorithmKind::Model: {
        auto created = MlModule::createWithStatus(path.toStdString(), ML::PredictionOutput::Labels);
        // The reason is optional; without one the message falls back to the general hint about
        // path and configuration.
        if (!created.model)
            return makeError(
                Error::Code::Failed,
                "Impossible to create the model: "
                    + created.reason.value_or("please check the model path/configuration")
                    + " (see the log file for more details).");
        return std::unique_ptr<ExperimentAlgorithm>(new ModelAlgorithm(std::move(created.model)));
    }
    case ExperimentAlgorithmKind::PythonScript:
        return std::unique_ptr<ExperimentAlgorithm>(new PythonAlgorithm(path));
    case ExperimentAlgorithmKind::Workspace:
        return std::unique_ptr<ExperimentAlgorithm>(new WorkspaceAlgorithm(path));
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return makeError(Error::Code::InvalidInput, "Incorrect file extension.");
}

}  // namespace Quarvex
