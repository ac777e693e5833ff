#pragma once

#include "tools/framework/AnnotationAction.h"

#include <Quarvex/Core/Signal.h>

class QPushButton;

namespace Quarvex {

class LabelSelector;
class SharedImageSet;

/// The "Slice Interpolation" tool: the active label's voxels of the focused frame, painted on a
/// few slices, are interpolated into the slices between them (SliceInterpolation::run); one run
/// is one undo level of the focused frame.
class SliceInterpolationAction : public AnnotationAction, public SignalReceiver
{
public:
    bool isProjectCompatible() const override;
    bool isProjectCompatible(const Flags<ProjectType> &types, bool local) const override;
    bool areActiveLayersCompatible() const override;
    bool isDataSetCompatible(const DataSet &dataSet) const override;
    QIcon icon() const override;
    QString text() const override;
    QString description() const override;
    QString docPath() const override;
    bool isReadOnly() const override { return false; }
    QWidget *ui(QWidget *parent) override;
    bool inputEvent(QEvent *event) override;

    /// Interpolates the active label in the focused frame; failures are told to the user.
    void runInterpolation();

    LabelSelector *labelSelector() const { return m_labelSelector; }
    QPushButton *interpolateButton() const { return m_button; }

private:
    LabelSelector *m_labelSelector = nullptr;
    QPushButton *m_button = nullptr;
};

}  // namespace Quarvex
