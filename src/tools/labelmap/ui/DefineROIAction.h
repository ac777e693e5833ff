#pragma once

#include "tools/framework/ui/ToolAction.h"
#include "tools/labelmap/DefineROILogic.h"

#include <array>

class QGridLayout;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;

namespace Quarvex {

namespace UI {
class SettingBinding;
}

/// The "Define Region of Interest" tool's action: its page (six margins of the region, each as
/// a slider and a spin box, and Reset) over the tool's logic (DefineROILogic), which keeps the
/// region in the dataset and the crop box in the views.
class DefineROIAction : public ToolAction
{
public:
    /// The controls in the order lower x, upper x, lower y, upper y, lower z, upper z.
    struct Pair
    {
        QSlider *slider = nullptr;
        QSpinBox *spin = nullptr;
        UI::SettingBinding *sliderBinding = nullptr;
        UI::SettingBinding *spinBinding = nullptr;
    };

    DefineROIAction();
    ~DefineROIAction() override;

    QWidget *ui(QWidget *parent) override;

    DefineROILogic &roiLogic() { return m_logic; }
    InteractiveCroppingBox *cropBox() const { return m_logic.cropBox(); }
    const RegionOfInterestLogic &region() const { return m_logic.region(); }

private:
    /// The `side` caption, slider and spin box of one margin in `row` of an axis's grid.
    QLabel *addMarginRow(QGridLayout *grid, int row, const char *side, const char *axis,
                         Pair &pair);
    void wire(QWidget *page);
    void marginsFromControls(bool sliders, bool upperMoved);
    void showMargins();
    void fitToExtent();

    DefineROILogic m_logic;
    std::array<Pair, 6> m_pairs{};
    QGroupBox *m_groupZ = nullptr;
    QPushButton *m_reset = nullptr;
};

}  // namespace Quarvex
