#pragma once

#include "tools/framework/ToolIdentity.h"
#include "tools/framework/ToolLogic.h"

#include <Quarvex/Core/Signal.h>

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

namespace Quarvex {

class SharedImageSet;

/// Where the run-algorithm tool reports errors: a box "Error in <context>" over its page.
class RunAlgorithmPrompts
{
public:
    virtual ~RunAlgorithmPrompts() = default;
    /// `overPage` false: the box has no parent.
    virtual void showError(const QString &context, const QString &message, bool overPage) = 0;
};

/// The "Run Algorithm" tool without its page: runs a Python script (".py"), a pixelwise model
/// configuration (".yaml") or a workspace (".qws") on the current dataset and puts the labels it
/// produces into the active label map, except where the label map holds a locked label; values
/// that are no label of the layer become 0. One undo level "<kind> <file name>" per run. Keeps
/// the recently run files, most recent first, in the Qt settings array "recentAlgorithms".
/// Called on the GUI thread; a script's run waits in a local event loop.
class RunAlgorithmLogic : public ToolLogic
{
public:
    static const ToolIdentity &identity();

    /// What a path runs, by its ending (case-sensitive).
    enum class Kind { None, Workspace, Script, Model };
    static Kind kindOf(const QString &path);
    /// Names the kind in error titles and undo levels ("" for None).
    static QString kindText(Kind kind);

    explicit RunAlgorithmLogic(const ToolContext &context);

    /// Number keys lock and unlock labels of the tool's label list.
    bool input(const ToolInput &in) override;

    /// Not owned; null logs errors only.
    void setPrompts(RunAlgorithmPrompts *prompts) { m_prompts = prompts; }

    /// The file-dialog filters: Python scripts only with the Python integration, then models
    /// and workspaces.
    static QString fileFilter();

    /// Runs the file on the current dataset; a path with a known ending moves to the front of
    /// the recent list (even when the run fails), one with another ending leaves it. Needs a
    /// loaded dataset and an active label-map layer; an empty path does nothing. A script runs
    /// on a worker behind a progress window with Cancel: a cancelled run shows nothing, leaves
    /// the label map as it was and records no undo level.
    void runAlgorithm(const QString &path);

    /// The recent list as stored, most recent first.
    static QStringList recentAlgorithms();
    static void pushAlgorithmToFront(const QString &path);
    static void removeAlgorithmFromRecent(const QString &path);

    /// Merges a result into the current label map's values: where `current` holds a locked
    /// value the result takes it; elsewhere result values that are no label (`known` false)
    /// become 0. Both sets have the same frames and sizes.
    static void mergeLockedLabels(SharedImageSet &result, const SharedImageSet &current,
                                  const std::array<bool, 256> &locked,
                                  const std::array<bool, 256> &known);

    /// The recent list changed (after every run that reached its end).
    Signal<> signalRecentChanged;

private:
    std::unique_ptr<SharedImageSet> runKind(Kind kind, const QString &path);
    void applyResult(std::unique_ptr<SharedImageSet> result, const QString &kind,
                     const QString &path);
    void showError(const QString &context, const QString &message, bool overPage) const;

    RunAlgorithmPrompts *m_prompts = nullptr;
};

}  // namespace Quarvex
