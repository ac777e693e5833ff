#pragma once

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Expected.h>

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace Quarvex {

class DataDescriptor;
class SharedImageSet;

/// The kinds of algorithm an experiment runs, told by the end of the file name.
enum class ExperimentAlgorithmKind { PythonScript, Workspace, Model };

/// ".py" a Python script, ".qws" a workspace, ".configtxt" or ".yaml" a model configuration
/// (case-sensitive); nothing for any other name.
std::optional<ExperimentAlgorithmKind> experimentAlgorithmKind(const QString &path);

/// A failure of an algorithm that the user is first told of in a box of its own (`title`,
/// `text`); what() is the experiment's own message, which follows it.
class ExperimentAlgorithmFailure : public std::runtime_error
{
public:
    ExperimentAlgorithmFailure(QString title, QString text, const std::string &message)
        : std::runtime_error(message)
        , title(std::move(title))
        , text(std::move(text))
    {
    }
    QString title;
    QString text;
};

/// One algorithm as an experiment runs it on dataset after dataset. Called on one thread at a
/// time, dataset by dataset.
class ExperimentAlgorithm
{
public:
    virtual ~ExperimentAlgorithm() = default;
    /// The label map the algorithm makes of the dataset's image and its current label map of the
    /// layer, or null when it made none. Throws std::exception with a message for the user.
    virtual std::unique_ptr<SharedImageSet> run(SharedImageSet &image, SharedImageSet &labels,
                                                DataDescriptor &descriptor)
        = 0;

    /// Tells the runs whether the user cancelled the experiment (asked from another thread): an
    /// algorithm that can stop within a dataset (a script) stops when it returns true.
    void setCancelCheck(std::function<bool()> canceled) { m_canceled = std::move(canceled); }

protected:
    const std::function<bool()> &cancelCheck() const { return m_canceled; }

private:
    std::function<bool()> m_canceled = [] { return false; };
};

/// The algorithm of a kind for the file at `path`, as the application runs it; an error for the
/// user when it cannot be set up.
Utils::Expected<std::unique_ptr<ExperimentAlgorithm>, Error>
createExperimentAlgorithm(ExperimentAlgorithmKind kind, const QString &path);

}  // namespace Quarvex
