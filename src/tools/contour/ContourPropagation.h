#pragma once

#include "tools/framework/ToolLogic.h"

#include <Quarvex/Core/Parameter.h>

#include <QString>

#include <functional>

namespace Quarvex {

class ContourStore;
class ContourTable;
class DataSet;

/// The contour tool's propagation: the hand-drawn contours of the shown frame (the picked one,
/// the active label's or all) carried to the frames up to the next hand-drawn contour of the
/// same label and name, forward, backward or both, by blending each contour with its
/// registration onto the boundary's; the propagated frames are written into the label map.
/// GUI thread only.
class ContourPropagation
{
public:
    /// Which hand-drawn contours of the focus frame a propagation takes.
    enum Scope : int { Selected, ActiveLabel, All };
    using Message = std::function<void(const QString &title, const QString &text)>;

    /// The store, the table, the tool's records and its message and progress hooks (not owned)
    /// must outlive the runner. `direction`: 0 forward, 1 backward, 2 both.
    ContourPropagation(ContourStore &store, ContourTable &table, const Parameter<int> &direction,
                       const Parameter<int> &scope, const Message &showInformation,
                       const ProgressRunner &runPropagation);

    /// Propagates from the dataset's shown frame; `finishDrawing` first ends the drawing of a
    /// picked contour. Problems are told through the message hook. False when it stopped before
    /// the contours were handed on.
    bool run(DataSet &dataSet, const std::function<void()> &finishDrawing);

private:
    void info(const QString &text) const;

    ContourStore &m_store;
    ContourTable &m_table;
    const Parameter<int> &m_direction;
    const Parameter<int> &m_scope;
    const Message &m_showInformation;
    const ProgressRunner &m_runPropagation;
};

}  // namespace Quarvex
