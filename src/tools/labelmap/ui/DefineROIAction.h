#pragma once

#include "tools/framework/AnnotationAction.h"
#include "tools/labelmap/RegionOfInterestLogic.h"

#include <Quarvex/Core/Signal.h>

#include <array>
#include <memory>

class QGroupBox;
class QPushButton;
class QSlider;
class QSpinBox;

namespace Quarvex {

class InteractiveCroppingBox;

/// The "Define Region of Interest" tool: six margins of the loaded dataset's region, each as a
/// slider and a spin box, and a crop box in the views; the region lives in the dataset's
/// cropping mask (RegionOfInterestLogic), and controls and box follow the dataset's
/// mask-changed signal. While active, the outside of the region is shown masked.
class DefineROIAction : public AnnotationAction, public SignalReceiver
{
public:
    /// The controls in the order lower x, upper x, lower y, upper y, lower z, upper z.
    struct Pair
    {
        QSlider *slider = nullptr;
        QSpinBox *spin = nullptr;
    };

    DefineROIAction();
    ~DefineROIAction() override;

    bool isProjectCompatible() const override { return true; }
    bool isProjectCompatible(const Flags<ProjectType> &, bool) const override { return true; }
    bool areActiveLayersCompatible() const override { return true; }
    bool isDataSetCompatible(const DataSet &) const override { return true; }
    void dataSetChanged() override;
    QIcon icon() const override;
    QString text() const override;
    QString description() const override;
    QString docPath() const override;
    bool isReadOnly() const override { return false; }
    QWidget *ui(QWidget *parent) override;
    void activate() override;
    void deactivate() override;

    const std::array<Pair, 6> &controls() const { return m_pairs; }
    QGroupBox *groupZ() const { return m_groupZ; }
    QPushButton *resetButton() const { return m_reset; }
    InteractiveCroppingBox *cropBox() const { return m_box.get(); }
    const RegionOfInterestLogic &region() const { return m_logic; }

private:
    void updateMaskFromControls(bool sliders, bool upperMoved);
    void updateMaskFromBox();
    void updateControlsFromMask();
    void updateCropBoxFromMask();
    void updateDisplay();
    void setMasking(int mode2d, int mode3d);
    void resetViews(bool activating);

    RegionOfInterestLogic m_logic;
    std::array<Pair, 6> m_pairs{};
    QGroupBox *m_groupZ = nullptr;
    QPushButton *m_reset = nullptr;
    std::unique_ptr<InteractiveCroppingBox> m_box;
    std::shared_ptr<SignalConnection> m_maskConnection;
    bool m_boxInViews = false;
};

}  // namespace Quarvex
