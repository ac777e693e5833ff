#pragma once

#include "tools/framework/ui/ToolAction.h"
#include "tools/labelmap/BrushLogic.h"

#include <functional>
#include <memory>

class QWidget;

namespace Quarvex {

class BrushSettingsWidget;
class LabelSelector;

/// The "Brush" tool's action: its page (the label list and the brush options, both bound to the
/// shared state) over the brush's logic (BrushLogic), which does the painting, the keys and the
/// bookkeeping.
class BrushAction : public ToolAction
{
public:
    BrushAction();
    ~BrushAction() override;

    QWidget *ui(QWidget *parent) override;

    /// Brings painter and brush up to date: the brush settings, and the label and locks.
    void updatePainter(bool settings, bool labels) { m_logic->updatePainter(settings, labels); }

    BrushLogic &brushLogic() const { return *m_logic; }
    Seg::Brush *brush() const { return m_logic->brush(); }
    LabelSelector *labelSelector() const { return m_labelSelector; }
    QWidget *page() const { return m_page; }

protected:
    BrushSettingsWidget *brushSettings() const { return m_brushSettings; }

    using LogicFactory = std::function<std::unique_ptr<BrushLogic>(const ToolContext &)>;
    /// A tool that paints with the brush but has logic of its own (interactive segmentation).
    BrushAction(const ToolIdentity &identity, const LogicFactory &makeLogic);

private:
    std::unique_ptr<BrushLogic> m_logic;
    LabelSelector *m_labelSelector = nullptr;
    BrushSettingsWidget *m_brushSettings = nullptr;
    QWidget *m_page = nullptr;
};

}  // namespace Quarvex
