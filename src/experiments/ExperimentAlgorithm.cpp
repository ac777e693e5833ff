#include "experiments/ExperimentAlgorithm.h"

#include "common/Utils.h"
#include "dataset/DataDescriptor.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/ML/MachineLearningModel.h>

#include <stdexcept>

namespace Quarvex {

std::optional<ExperimentAlgorithmKind> experimentAlgorithmKind(const QString &path)
{
    if (path.endsWith(QLatin1String(".py")))
        return ExperimentAlgorithmKind::PythonScript;
    if (path.endsWith(QLatin1String(".qws")))
        return ExperimentAlgorithmKind::Workspace;
    if (path.endsWith(QLatin1String(".configtxt")) || path.endsWith(QLatin1String(".yaml")))
        return ExperimentAlgorithmKind::Model;
    return std::nullopt;
}

namespace {

/// A pixelwise model, loaded once for the whole experiment.
class ModelAlgorithm final : public ExperimentAlgorithm
{
public:
    explicit ModelAlgorithm(std::unique_ptr<ML::MachineLearningModel> model)
        : m_model(std::move(model))
    {
    }

    std::unique_ptr<SharedImageSet> run(SharedImageSet &image, SharedImageSet &,
                                        DataDescriptor &) override
    {
        auto prediction = m_model->predict(image);
        if (!prediction || !*prediction)
            throw std::runtime_error("Error during execution of experiment");
        return std::move(*prediction);
    }

private:
    std::unique_ptr<ML::MachineLearningModel> m_model;
};

/// A kind this build cannot run: every dataset fails with the same message.
class UnavailableAlgorithm final : public ExperimentAlgorithm
{
public:
    explicit UnavailableAlgorithm(std::string message)
        : m_message(std::move(message))
    {
    }

    std::unique_ptr<SharedImageSet> run(SharedImageSet &, SharedImageSet &,
                                        DataDescriptor &) override
    {
        throw std::runtime_error(m_message);
    }

private:
    std::string m_message;
};

}  // namespace

Utils::Expected<std::unique_ptr<ExperimentAlgorithm>, Error>
createExperimentAlgorithm(ExperimentAlgorithmKind kind, const QString &path)
{
    switch (kind) {
    case ExperimentAlgorithmKind::Model: {
        auto created = ML::MachineLearningModel::createWithStatus(path.toStdString(),
                                                                  ML::PredictionOutput::Labels);
        if (!created.model)
            return makeError(
                Error::Code::Failed,
                "Impossible to create the model: "
                    + created.reason.value_or("please check the model path/configuration")
                    + " (see the log file for more details).");
        return std::unique_ptr<ExperimentAlgorithm>(new ModelAlgorithm(std::move(created.model)));
    }
    case ExperimentAlgorithmKind::PythonScript:
        return std::unique_ptr<ExperimentAlgorithm>(
            new UnavailableAlgorithm("Python support is not available."));
    case ExperimentAlgorithmKind::Workspace:
        return std::unique_ptr<ExperimentAlgorithm>(
            new UnavailableAlgorithm("Error during execution of workspace"));
    }
    return makeError(Error::Code::InvalidInput, "Incorrect file extension.");
}

}  // namespace Quarvex
