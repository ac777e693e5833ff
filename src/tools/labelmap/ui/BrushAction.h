#pragma once

#include "tools/labelmap/ui/LabelMapAction.h"

#include <cstdint>
#include <memory>
#include <optional>

class QWidget;

namespace Quarvex {

class BrushSettingsWidget;
class LabelSelector;

namespace Seg {
class Brush;
}

/// The "Brush" tool: paints the active label into the current layer's label map with the
/// shared painter, through strokes on the slice views. Locked labels are preserved, every
/// stroke leaves one undo level (while the application setting asks for it), X held paints
/// without adaptiveness and Space switches the brush off and on.
class BrushAction : public LabelMapAction
{
public:
    BrushAction();
    ~BrushAction() override;

    void init() override;
    void dataSetChanged() override;
    QIcon icon() const override;
    QString text() const override;
    QString description() const override;
    QString docPath() const override;
    QWidget *ui(QWidget *parent) override;
    void activate() override;
    void deactivate() override;
    bool inputEvent(QEvent *event) override;

    /// Brings painter and brush up to date: the brush settings, and the label and locks.
    void updatePainter(bool settings, bool labels);
    /// Aligns the slice views to the voxel grid while the 2D brush is on (by the setting).
    void alignViewsMaybe();

    Seg::Brush *brush() const { return m_brush.get(); }
    LabelSelector *labelSelector() const { return m_labelSelector; }
    BrushSettingsWidget *brushSettings() const { return m_brushSettings; }
    QWidget *page() const { return m_page; }

protected:
    /// Stroke notifications; subclasses extend them.
    virtual void strokeStarted();
    virtual void labelMapChanged(bool wroteLabel);
    virtual void strokeFinished();

private:
    std::unique_ptr<Seg::Brush> m_brush;
    LabelSelector *m_labelSelector = nullptr;
    BrushSettingsWidget *m_brushSettings = nullptr;
    QWidget *m_page = nullptr;
    bool m_suppressAdaptiveness = false;
};

}  // namespace Quarvex
