/*
 * Holds the open algorithms with their inputs, the data model they work on and a Workspace as
 * history. addAlgorithm() takes ownership and may append a step to the history; closing an
 * algorithm destroys it but leaves its step there. removeAlgorithm() and closeAlgorithmsUsing()
 * both end in releaseAlgorithm().
 */
#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Framework/ApplicationController.h>
#include <Quarvex/Framework/Workspace.h>

#include <algorithm>

namespace Quarvex {

ApplicationController::ApplicationController(std::unique_ptr<DataModel> dataModel)
    : m_dataModel(dataModel ? std::move(dataModel) : std::make_unique<DataModel>())
    , m_history(std::make_unique<Workspace>())
{
}

ApplicationController::~ApplicationController()
{
    // Algorithms refer to the data: they go first.
    m_algorithms.clear();
    // Cleared here rather than by member destruction, so that slots of signalDataRemoved still
    // find the controller's members alive.
    m_dataModel->clear();
}

Algorithm *ApplicationController::addAlgorithm(std::unique_ptr<Algorithm> algorithm, bool record,
                                               const DataList &inputs)
{
    if (!algorithm)
        return nullptr;
    // Recorded before the move, while `algorithm` still points to the object. With `execute` false
    // the history also keeps the address, by which retrieveState() later finds the open algorithm.
    if (record) {
        std::vector<std::string> names;
        for (Data *data : inputs)
            names.push_back(data->name());
        m_history->addStep(*algorithm, names, {}, false);
    }
    m_algorithms.push_back({std::move(algorithm), inputs});
    return m_algorithms.back().algorithm.get();
}

void ApplicationController::recordAlgorithm(const Algorithm &algorithm, bool execute,
                                            const std::vector<std::string> &outputs)
{
    m_history->addStep(algorithm, {}, outputs, execute);
}

bool ApplicationController::removeAlgorithm(Algorithm *algorithm)
{
    for (std::size_t i = 0; i < m_algorithms.size(); ++i) {
        if (m_algorithms[i].algorithm.get() == algorithm) {
            releaseAlgorithm(i);
            return true;
        }
    }
    return false;
}

std::vector<Algorithm *> ApplicationController::algorithms() const
{
    std::vector<Algorithm *> list;
    for (const auto &open : m_algorithms)
        list.push_back(open.algorithm.get());
    return list;
}

void ApplicationController::closeAlgorithmsUsing(const Data *data)
{
    // Collected first, because removeAlgorithm() erases from the list this loop walks.
    std::vector<Algorithm *> closing;
    for (const auto &open : m_algorithms) {
        const auto &items = open.inputs.items();
        if (std::find(items.begin(), items.end(), data) != items.end()
            && !open.algorithm->survivesDataDeletion(data))
            closing.push_back(open.algorithm.get());
    }
    for (Algorithm *algorithm : closing)
        removeAlgorithm(algorithm);
}

void ApplicationController::releaseAlgorithm(std::size_t index)
{
    if (index < m_algorithms.size())
        m_algorithms.erase(m_algorithms.begin() + std::ptrdiff_t(index));
}

}  // namespace Quarvex
