#pragma once

#include <Quarvex/Views/View.h>

#include <functional>
#include <string>
#include <vector>

namespace Quarvex::GUI {

/// A line of text computed from the view on every repaint, light grey unless given a colour.
class TextOverlay : public ViewOverlay
{
public:
    TextOverlay(int type, std::function<std::string(const View &)> text,
                const QColor &color = QColor(235, 235, 235))
        : m_type(type)
        , m_text(std::move(text))
        , m_color(color)
    {
    }
    void draw(const View &view, const Eigen::Vector2d &anchor, int alignH, int alignV) override;
    int type() const override { return m_type; }
    std::string text(const View &view) const { return m_text ? m_text(view) : std::string(); }
    const QColor &color() const { return m_color; }

private:
    int m_type;
    std::function<std::string(const View &)> m_text;
    QColor m_color;
};

/// The standard overlays of the radiology views.
namespace RadiologyViewOverlays {

enum Type : int {
    ViewName = 1,
    OrientationLetters = 2,
    ScaleBar = 4,
    WindowLevel = 8,
    Frame = 16,
    PatientInformation = 32,
    SlicePosition = 64,
    ValueUnderCursor = 128,
    Zoom = 256,
    ImageSize = 512,
    DisplayOptionsButton = 1024
};

/// Adds the overlays of the bits in `flags` to every view that can show them (slice overlays to
/// slice views only). The display-options button opens what the widget module provides.
void addOverlays(const std::vector<View *> &views, int flags);
/// Shows or hides the view's overlays of one type.
void setOverlayVisibility(View &view, int type, bool visible);

/// The letter of the patient direction a world direction points to most (LPS: L, R, P, A,
/// S, I).
std::string orientationLetter(const Eigen::Vector3d &direction);
/// Scale-bar length in mm for a view of `widthMm`: the largest of 1, 2, 5 × 10^k up to a
/// fifth of the width.
double scaleBarLength(double widthMm);

}  // namespace RadiologyViewOverlays
}  // namespace Quarvex::GUI
