#pragma once

#include <Quarvex/Framework/DataModel.h>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

class Algorithm;
class AnnotationModel;
class Workspace;

/// What a host application offers to algorithms, plug-ins and workspaces: its data model, the
/// history of the algorithms it ran (a workspace), its annotations and the algorithms it keeps
/// open. Used as it is, it is a host without a window: workspaces run on it headless. Windowed
/// hosts derive from it and open a controller for the algorithms they are given.
class ApplicationController
{
public:
    /// A new, empty data model when none is given.
    explicit ApplicationController(std::unique_ptr<DataModel> dataModel = nullptr);
    virtual ~ApplicationController();
    ApplicationController(const ApplicationController &) = delete;
    ApplicationController &operator=(const ApplicationController &) = delete;

    DataModel &dataModel() { return *m_dataModel; }
    /// The algorithms run so far, as workspace steps.
    Workspace &algorithmHistory() { return *m_history; }
    /// The host's annotations; null for a host without any (the headless one).
    virtual AnnotationModel *annotationModel() { return nullptr; }

    /// Takes the algorithm and keeps it open (a windowed host shows its controller); with
    /// `record` the algorithm is also appended to the history. `inputs` are the data it was
    /// created on: when one of them leaves the data model, the algorithm is closed unless it
    /// survives that (Algorithm::survivesDataDeletion). Returns the kept algorithm.
    virtual Algorithm *addAlgorithm(std::unique_ptr<Algorithm> algorithm, bool record,
                                    const DataList &inputs = {});
    /// Appends a step to the history for an algorithm that ran outside the host, so that a saved
    /// workspace repeats it: the loader that reproduces data a plug-in handed over, say.
    /// `execute` as for a workspace step; `outputs` name the data the step gives, in order. The
    /// caller keeps the algorithm; the history holds its configuration only.
    virtual void recordAlgorithm(const Algorithm &algorithm, bool execute,
                                 const std::vector<std::string> &outputs = {});
    /// Closes a kept algorithm (and its controller); false when it is not kept.
    virtual bool removeAlgorithm(Algorithm *algorithm);
    /// The algorithms kept open, in the order they were added.
    std::vector<Algorithm *> algorithms() const;
    /// Closes the kept algorithms that were created on `data` and do not survive its deletion.
    void closeAlgorithmsUsing(const Data *data);

    /// Called before a workspace runs on this host; the headless host has nothing to prepare,
    /// a windowed one closes the controllers of algorithms whose data is gone.
    virtual void prepareWorkspaceRun() {}

protected:
    /// Deletes the kept algorithm at `index`; windowed hosts close its controller first.
    virtual void releaseAlgorithm(std::size_t index);

    struct OpenAlgorithm
    {
        std::unique_ptr<Algorithm> algorithm;
        DataList inputs;
    };
    std::vector<OpenAlgorithm> m_algorithms;

private:
    std::unique_ptr<DataModel> m_dataModel;
    std::unique_ptr<Workspace> m_history;
};

}  // namespace Quarvex
