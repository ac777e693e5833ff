#pragma once

#include <Quarvex/Core/Properties.h>

#include <map>
#include <string>
#include <vector>

namespace Quarvex {

class Algorithm;
class ApplicationController;
class Data;

/// A workspace: a sequence of algorithm steps over named data, with annotations, as stored in a
/// ".qws" file (a property tree in XML). The tree:
///
///     workspaceVersion = 10
///     block "Algorithms"
///         one block per step, named by the algorithm's display name (the part after ';', e.g.
///         "Threshold"), or any name with a param "id" holding the full id ("Base.Threshold");
///         params: the algorithm's configuration, plus
///           "execute"    (bool, default true)  compute the step; false only creates it and
///                                              hands it to the host (which opens its panel)
///           "inputUids"  (text)  space-separated names of the step's input data
///           "outputUids" (text)  space-separated names given to its outputs, in order
///     block "Annotations"
///         "GlPoint" blocks: "name", "points" (world mm), "parentDataUid", "frame"
///
/// Names resolve against data registered with registerData(), the outputs of earlier steps and
/// then the names of the host's data.
/// Relative paths in step parameters resolve against the process's working folder. Workspaces
/// run on the calling thread; an ApplicationController without a window runs them headless.
class Workspace
{
public:
    /// Save modes: 0 writes the steps to be replayed from scratch; 1 also writes the state taken
    /// by retrieveState() (current configurations of open algorithms, the annotations).
    enum SaveMode : int { Replay = 0, State = 1 };

    static constexpr int kVersion = 10;

    Workspace();
    ~Workspace();
    Workspace(const Workspace &other);
    Workspace &operator=(const Workspace &other);

    /// Reads the file; false (the workspace unchanged) when it is missing, unreadable or not a
    /// workspace (another root, no "Algorithms" block).
    bool loadFromFile(const std::string &path);
    /// Takes the tree; false when it is not a workspace.
    bool loadFromProperties(const Properties &tree);
    /// Writes atomically; false on failure (the old file stays).
    bool saveToFile(const std::string &path, int mode = State) const;
    /// The tree as saveToFile() writes it.
    Properties toProperties(int mode = State) const;

    /// Makes `data` known under `name` to the steps (not owned; must outlive execute()).
    void registerData(Data &data, const std::string &name);
    /// The name under which data called `name` appear in "inputUids" and "outputUids": blanks
    /// become "_".
    static std::string uidOf(const std::string &name);
    /// Appends a step for an algorithm that ran on `inputs` and gave `outputs` (host history;
    /// data names, written as their uids).
    void addStep(const Algorithm &algorithm, const std::vector<std::string> &inputs,
                 const std::vector<std::string> &outputs, bool execute = true);
    /// Takes the current configuration of the host's open algorithms into the recorded steps
    /// and the host's annotations into the "Annotations" block.
    void retrieveState(ApplicationController &controller);
    /// Forgets steps, annotations and registered data.
    void clear();

    /// Runs every step in order on the host: inputs bound by name, the algorithm created
    /// through its factory's compatibility test, configured, computed when "execute" is set
    /// (any status other than 0 ends the run with false), its outputs named and added to the
    /// host's data model; steps with "execute" false go to the host's addAlgorithm(). Then the
    /// "GlPoint" annotations go to the host's annotation model when it has one. False when a
    /// step fails; the data added before stays in the data model. Failures are logged
    /// (category "Workspace").
    bool execute(ApplicationController &controller);

    /// The steps' blocks, in order.
    std::vector<const Properties *> steps() const;
    const Properties &annotations() const { return m_annotations; }
    /// The full algorithm id a step names; "" when no registered algorithm matches.
    static std::string stepAlgorithmId(const Properties &step);

private:
    bool runStep(const Properties &step, ApplicationController &controller,
                 std::map<std::string, Data *> &names);
    void addAnnotations(ApplicationController &controller,
                        const std::map<std::string, Data *> &names) const;

    Properties m_algorithms{"Algorithms"};
    Properties m_annotations{"Annotations"};
    std::map<std::string, Data *> m_registered;
    /// Open algorithms of the host each recorded step belongs to (by position), for
    /// retrieveState(); null once gone.
    std::vector<const Algorithm *> m_stepAlgorithms;
};

}  // namespace Quarvex
