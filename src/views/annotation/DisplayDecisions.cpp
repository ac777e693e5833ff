/*
 * Turns plain values about the loaded dataset into label texts, notch colours and the states of
 * sliders and combos. The functions keep no state, so equal inputs give equal results. A
 * frameNotch result has the form that notchRuns expects from its callback, so per-frame decisions
 * can be fed straight into the grouping.
 */
#include "views/annotation/DisplayDecisions.h"

namespace Quarvex::DisplayDecisions {

QString focusLabelText(int focusedFrame, int frameCount)
{
    return QStringLiteral("%1/%2").arg(focusedFrame + 1).arg(frameCount);
}

QString focusLabelWidestText(int frameCount)
{
    QString digits = QString::number(frameCount);
    // The focused number has at most as many digits as the count, so filling the count's own
    // digits covers it: 120 frames give "888/120".
    digits.fill(QLatin1Char('8'));
    return QStringLiteral("%1/%2").arg(digits).arg(frameCount);
}

QColor frameTypeOneColor()
{
    return QColor(0, 200, 0, 50);
}
QColor frameWithDataColor()
{
    return QColor(0, 200, 0, 100);
}
QColor consideredAnnotatedColor()
{
    return QColor(200, 0, 0, 100);
}

std::pair<bool, QColor> frameNotch(const FrameState &frame)
{
    if (frame.recordedTypeOne)
        return {true, frameTypeOneColor()};
    if (frame.hasData)
        return {true, frameWithDataColor()};
    if (frame.consideredAnnotated)
        return {true, consideredAnnotatedColor()};
    return {false, QColor()};
}

std::vector<NotchRun> notchRuns(int minimum, int maximum,
                                const std::function<std::pair<bool, QColor>(int)> &marks)
{
    std::vector<NotchRun> runs;
    if (!marks || maximum < minimum)
        return runs;
    bool open = false;
    NotchRun run;
    for (int v = minimum; v <= maximum; ++v) {
        const auto [marked, color] = marks(v);
        if (open && marked && color == run.color)
            continue;
        // An unmarked value or another colour closes the run at v, which is exclusive. Over [0,
        // 5], green at 2 and 3 and red at 4 give [2, 4) and [4, 5).
        if (open) {
            run.end = v;
            runs.push_back(run);
            open = false;
        }
        if (marked) {
            run = {v, v, color};
            open = true;
        }
    }
    if (open) {
        // A run that reaches the last value is still open here, and its exclusive end lies one
        // past the maximum.
        run.end = maximum + 1;
        runs.push_back(run);
    }
    return runs;
}

WindowLevelTarget windowLevelTarget(bool imageIs3D, int currentIndex)
{
    if (imageIs3D)
        return {currentIndex, true};
    return {0, false};
}

int initialLabelOpacity3D(int value, int maximum, bool hasActiveLabelLayer, bool recordHasData)
{
    if (hasActiveLabelLayer && value == maximum && !recordHasData)
        return maximum / 2;
    return value;
}

int interpolationMode(const QString &text)
{
    if (text == QLatin1String("Nearest Neighbour"))
        return 0;
    if (text == QLatin1String("Cubic"))
        return 2;
    return 1;
}

OpacityState opacityState(const OpacityInput &in)
{
    OpacityState s;
    s.linked = in.is3D && in.linkSetting;
    s.container3DVisible = in.is3D;
    // Must be settled before alpha2D, which reads the result: when linked, a 3D slider at 40 gives
    // 0.4 for both alphas.
    s.slider2D = s.linked ? in.slider3D : in.slider2D;
    s.alpha2D = float(s.slider2D) / 100.0f;
    s.alpha3D = float(in.slider3D) / 100.0f;
    s.slider2DEnabled = in.visible2D && in.hasActiveLabelLayer && !s.linked;
    s.slider3DEnabled = in.is3D && in.visible3D && in.hasActiveLabelLayer;
    s.contoursVisible = in.visible2D && in.hasActiveLabelLayer && in.showContoursSetting;
    s.annotations2D = in.visible2D && in.geometricAnnotationsVisible;
    s.annotations3D = in.visible3D && in.geometricAnnotationsVisible;
    if (s.linked)
        s.slider2DToolTip
            = QStringLiteral("See 'Link 2D and 3D Opacity Value' in Application Settings");
    return s;
}

}  // namespace Quarvex::DisplayDecisions
