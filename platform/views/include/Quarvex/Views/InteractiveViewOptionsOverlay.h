#pragma once

#include <Quarvex/Views/View.h>

#include <QRectF>

#include <functional>
#include <memory>

class QWidget;

namespace Quarvex {

class Data;

namespace GUI {

/// The display-options button of a view: a small button drawn at its anchor that opens a widget
/// for the data the view shows. What the widget is comes from the overlay's creator; how it is
/// shown (a popup beside the button) from the opener that the widget module installs. Without
/// either, a click passes through to the view.
class InteractiveViewOptionsOverlay : public ViewOverlay, public ViewObject
{
public:
    /// Builds the options widget for the data of a view; the caller owns it. Null: nothing.
    using WidgetCreator = std::function<std::unique_ptr<QWidget>(Data *, View &)>;
    /// Shows what a click on the button asks for.
    using Opener = std::function<void(InteractiveViewOptionsOverlay &, View &, const InputEvent &)>;

    static constexpr double kButtonSize = 16.0;

    /// Registers itself with the view's objects to see clicks; the view owns the overlay.
    explicit InteractiveViewOptionsOverlay(View &view);
    ~InteractiveViewOptionsOverlay() override;

    int type() const override;
    void draw(const View &view, const Eigen::Vector2d &anchor, int alignH, int alignV) override;
    EventResult handleInputEvent(const InputEvent &event, GlView &view) override;

    const WidgetCreator &displayOptionsWidgetCreator() const { return m_creator; }
    void setDisplayOptionsWidgetCreator(WidgetCreator creator) { m_creator = std::move(creator); }

    /// The button as last drawn, in view pixels; empty before the first draw.
    const QRectF &buttonRect() const { return m_rect; }
    View &view() const { return m_view; }

    /// The creator new overlays start with, and the opener of every overlay.
    static void setDefaultCreator(WidgetCreator creator);
    static void setOpener(Opener opener);

private:
    View &m_view;
    WidgetCreator m_creator;
    QRectF m_rect;
};

}  // namespace GUI
}  // namespace Quarvex
