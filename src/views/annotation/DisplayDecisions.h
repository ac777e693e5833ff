#pragma once

#include <QColor>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace Quarvex {

/// What the annotation page shows for the loaded dataset, decided from plain values so that the
/// page's widgets only copy the results into their controls. Stateless.
namespace DisplayDecisions {

/// Text of the frame label: focused frame (0-based) + 1, a slash and the frame count ("1/12").
QString focusLabelText(int focusedFrame, int frameCount);
/// The widest text the frame label can show for the frame count ("88/12" for 12 frames): the
/// label's minimum width is taken from it so that stepping through frames never resizes it.
QString focusLabelWidestText(int frameCount);

/// Notch colours of the frame scroll bar.
QColor frameTypeOneColor();         ///< frames recorded as frame type 1
QColor frameWithDataColor();        ///< frames with data in the active layer
QColor consideredAnnotatedColor();  ///< empty frames marked "considered annotated"

/// What is known about one frame of the loaded dataset.
struct FrameState
{
    bool recordedTypeOne = false;      ///< frame info of the active label map says type 1
    bool hasData = false;              ///< the active layer has data in the frame
    bool consideredAnnotated = false;  ///< the record marks the frame "considered annotated"
};
/// Whether the frame gets a notch and its colour, in this order of precedence: type 1, data,
/// considered annotated; otherwise no notch (an invalid colour).
std::pair<bool, QColor> frameNotch(const FrameState &frame);

/// A run of equal neighbouring marks of the frame scroll bar: values [start, end).
struct NotchRun
{
    int start = 0;
    int end = 0;
    QColor color;
    bool operator==(const NotchRun &o) const
    {
        return start == o.start && end == o.end && color == o.color;
    }
};
/// Groups the marked values of [minimum, maximum] into runs of one colour, so that long marked
/// stretches are painted at once. Empty for an empty or inverted range.
std::vector<NotchRun> notchRuns(int minimum, int maximum,
                                const std::function<std::pair<bool, QColor>(int)> &marks);

/// The window/level target combo ("2D" = 0, "3D" = 1) for the loaded image: a volume keeps the
/// user's choice and the combo stays enabled; a 2D image is set to "2D" and disabled.
struct WindowLevelTarget
{
    int index = 0;
    bool enabled = false;
};
WindowLevelTarget windowLevelTarget(bool imageIs3D, int currentIndex);

/// The 3D label-opacity slider after loading: an empty dataset (no annotation data at all) with
/// an active label-map layer and the slider at its maximum starts at half the maximum.
int initialLabelOpacity3D(int value, int maximum, bool hasActiveLabelLayer, bool recordHasData);

/// Interpolation mode for the text of the "InterpolationMode" combo (0 nearest, 1 linear,
/// 2 cubic; any other text linear).
int interpolationMode(const QString &text);

/// Inputs of the label-opacity controls.
struct OpacityInput
{
    int slider2D = 100;        ///< "LabelOpacitySlider2D" value (0..100)
    int slider3D = 100;        ///< "LabelOpacitySlider3D" value (0..100)
    bool visible2D = true;     ///< "LabelsVisible2D"
    bool visible3D = true;     ///< "LabelsVisible3D"
    bool is3D = true;          ///< the current dataset has more than one slice (or none)
    bool linkSetting = false;  ///< application setting "link 2D and 3D opacity"
    bool hasActiveLabelLayer = false;
    bool showContoursSetting = false;
    bool geometricAnnotationsVisible = true;
};

/// What the opacity controls, the label overlays and the renderers get.
struct OpacityState
{
    float alpha2D = 1.0f;
    float alpha3D = 1.0f;
    bool linked = false;  ///< 2D follows the 3D slider
    int slider2D = 100;   ///< value the 2D slider shows
    bool slider2DEnabled = false;
    bool slider3DEnabled = false;
    bool container3DVisible = true;  ///< the 3D visibility and opacity row
    bool contoursVisible = false;    ///< label-map contour lines in 2D views
    bool annotations2D = true;       ///< geometric annotations in 2D views
    bool annotations3D = true;       ///< geometric annotations in the 3D view
    QString slider2DToolTip;
};
OpacityState opacityState(const OpacityInput &in);

}  // namespace DisplayDecisions

}  // namespace Quarvex
