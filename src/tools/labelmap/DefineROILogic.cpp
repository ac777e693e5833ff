/*
 * Crops an image to a region that is set by margin values or by dragging a box in the views. Both
 * ways end in m_region, and the data set's signalMaskChanged brings the result back to the box,
 * the margins' listeners and the display. The box is made on the first activation for a data set,
 * taken out of the views on deactivation and dropped when the data set changes.
 */
#include "tools/labelmap/DefineROILogic.h"

#include "common/VindraSettings.h"
#include "dataset/DataSet.h"
#include "views/annotation/ViewUtils.h"

#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Views/InteractiveCroppingBox.h>

namespace Quarvex {

const ToolIdentity &DefineROILogic::identity()
{
    static const ToolIdentity row{"Define Region of Interest",
                                  "Crop the image around a region of interest",
                                  "annotation.html#define-roi",
                                  "DefineROIAction.png",
                                  10,
                                  2,
                                  false};
    return row;
}

DefineROILogic::DefineROILogic(const ToolContext &context)
    : ToolLogic(context, identity())
{
}

DefineROILogic::~DefineROILogic()
{
    if (m_maskConnection)
        m_maskConnection->disconnect();
    removeBoxFromViews();
}

void DefineROILogic::removeBoxFromViews()
{
    // The views are given a plain pointer to the box, so it has to leave them before it is
    // destroyed. The flag skips the walk when the box is in no view.
    if (m_box && m_boxInViews)
        for (const InteractiveViewAdapter &view : display().views())
            view.removeObject(m_box.get());
    m_boxInViews = false;
}

void DefineROILogic::dataSetChanged()
{
    removeBoxFromViews();
    m_box.reset();
    if (m_maskConnection) {
        m_maskConnection->disconnect();
        m_maskConnection.reset();
    }
    // Passed on before the null check, so that the region does not stay with the earlier data set.
    m_region.setDataSet(dataSet());
    if (!dataSet() || !dataSet()->image())
        return;
    signalExtentChanged.emitSignal();
    m_maskConnection = dataSet()->signalMaskChanged.connect(this, [this] {
        updateCropBoxFromMask();
        signalMarginsChanged.emitSignal();
        updateDisplay();
    });
}

void DefineROILogic::setMargins(const RegionMargins &margins, bool upperMoved)
{
    // The box is not moved here; it follows through the signalMaskChanged handler.
    if (dataSet())
        m_region.setFromControls(margins, upperMoved);
}

void DefineROILogic::reset()
{
    m_region.reset();
}

void DefineROILogic::updateMaskFromBox()
{
    if (!dataSet() || !dataSet()->image() || !m_box)
        return;
    const auto [lower, upper] = m_box->cropOffsets(*dataSet()->image()->get());
    m_region.setFromBox({lower, upper});
}

void DefineROILogic::updateCropBoxFromMask()
{
    if (!dataSet() || !dataSet()->image() || !m_box)
        return;
    const RegionMargins margins = m_region.margins();
    m_box->update(*dataSet()->image()->get(), margins.lower, margins.upper);
}

void DefineROILogic::updateDisplay()
{
    if (const InteractiveViewAdapter view = display().view3D(0))
        if (auto *volume = dynamic_cast<GUI::VolumeView *>(view.view()))
            volume->glVolumeView().setDirty();
    display().update();
}

void DefineROILogic::setMasking(int mode2d, int mode3d)
{
    SharedImageSet *image = dataSet() ? dataSet()->image() : nullptr;
    if (!image)
        return;
    const Eigen::Vector4d color = VindraSettings().maskRenderingColor.value();
    auto *options2d = image->components().getOrCreate<DisplayOptions2d>();
    auto *options3d = image->components().getOrCreate<DisplayOptions3d>();
    options2d->setMaskingMode(DisplayOptionsBase::MaskingMode(mode2d));
    options3d->setMaskingMode(DisplayOptionsBase::MaskingMode(mode3d));
    // Only the 2D mode is tested: when it is ClipOutside, the colours of both options stay as they
    // were.
    if (mode2d != int(DisplayOptionsBase::ClipOutside)) {
        options2d->setMaskingColor(color);
        options3d->setMaskingColor(color);
    }
}

void DefineROILogic::resetViews(bool activating)
{
    if (!dataSet() || !dataSet()->image() || !dataSet()->image()->get())
        return;
    const int flags = RegionOfInterestLogic::viewResetFlags(
        activating, VindraSettings().alignViewsToVoxelGrid.value());
    ViewUtils::resetViews(display(), *dataSet()->image()->get(),
                          Flags<ViewUtils::ResetFlag>::fromInt(flags), true);
}

void DefineROILogic::activate()
{
    if (!dataSet() || !dataSet()->image() || !dataSet()->image()->get())
        return;
    if (!m_box) {
        // The zero offsets are only a start; updateCropBoxFromMask() below sets the region's
        // margins before the box is added to a view.
        m_box = std::make_unique<InteractiveCroppingBox>(
            *dataSet()->image()->get(), Eigen::Vector3i::Zero(), Eigen::Vector3i::Zero());
        m_box->signalCropBoxChanged.connect(this, [this] { updateMaskFromBox(); });
        m_box->setLineWidth(2.0);
    }
    updateCropBoxFromMask();
    signalMarginsChanged.emitSignal();
    // Neither mode is ClipOutside, so the masking colour from the settings is applied as well.
    setMasking(DisplayOptionsBase::FillOutside, DisplayOptionsBase::TintOutside);
    resetViews(true);
    for (const InteractiveViewAdapter &view : display().dataViews(dataSet()->image()))
        view.addObject(m_box.get());
    m_boxInViews = true;
    updateDisplay();
}

void DefineROILogic::deactivate()
{
    // The region itself is not changed on leaving; only the way its outside is drawn goes back to
    // clipping, in 2D and 3D alike.
    setMasking(DisplayOptionsBase::ClipOutside, DisplayOptionsBase::ClipOutside);
    resetViews(false);
    removeBoxFromViews();
    updateDisplay();
}

}  // namespace Quarvex
