/*
 * Turns mouse input over the component views into responses for the view callback, and keeps the
 * state that spans several inputs. Two modes that exclude each other decide the path: while
 * splitting, input collects outline points, which finishOutline() later turns into a cut;
 * otherwise it drives the hover popup and, while assigning, clicks. Both modes share one pressed
 * flag, so each mode change resets it.
 */
#include "tools/labelmap/ComponentsViewInput.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Seg/FreeformSelector.h>

#include <utility>

namespace Quarvex {

ComponentsViewInput::ComponentsViewInput(ConnectedComponentsLogic &logic)
    : m_logic(logic)
{
    // A re-analysis goes from Assigning straight to Assigning, so the mode chosen by the user
    // survives it; any other stage switches both modes off.
    m_logic.signalStageChanged.connect(this, [this](ConnectedComponentsLogic::Stage stage) {
        if (stage != ConnectedComponentsLogic::Stage::Assigning) {
            setSplitting(false);
            setAssigning(false);
        }
    });
}

void ComponentsViewInput::setSplitting(bool on)
{
    if (on == m_splitting)
        return;
    // The other mode's flag is changed directly rather than through its setter, so that the signal
    // goes out once, with both flags settled.
    m_splitting = on;
    if (on)
        m_assigning = false;
    m_pressed = false;
    m_outline.clear();
    signalModesChanged();
}

void ComponentsViewInput::setAssigning(bool on)
{
    if (on == m_assigning)
        return;
    m_assigning = on;
    if (on) {
        m_splitting = false;
        m_outline.clear();
    }
    m_pressed = false;
    signalModesChanged();
}

ComponentsViewInput::Response ComponentsViewInput::handle(bool primaryHeld, bool otherInput,
                                                          const Eigen::Vector3d &world,
                                                          std::optional<double> component)
{
    if (m_splitting)
        return draw(primaryHeld, world);
    Response response;
    // Tested before assignByClick() clears the flag, so the release that ends a click does not
    // bring the popup up again.
    if (!primaryHeld && !otherInput && !m_pressed) {
        if (auto hover = m_logic.installed().assignments().hoverText(component)) {
            response.popup = Response::Popup::Show;
            response.hover = std::move(*hover);
        } else {
            response.popup = Response::Popup::Close;
        }
    }
    const Response click = assignByClick(primaryHeld, otherInput, component);
    // Only Close is taken over; copying Keep would undo a Show set above.
    if (click.popup == Response::Popup::Close)
        response.popup = Response::Popup::Close;
    response.consumed = click.consumed;
    response.menuFor = click.menuFor;
    return response;
}

ComponentsViewInput::Response ComponentsViewInput::draw(bool primaryHeld,
                                                        const Eigen::Vector3d &world)
{
    Response response;
    // All 256 numbers are taken, so the cut part could not get one.
    if (m_logic.installed().componentCount() >= 256) {
        QVX_LOG_WARN("", "Too many components, cannot split further");
        return response;
    }
    // The first held input begins the outline and later ones extend it; the release finishes it
    // without adding a point. Moves without a press stay unconsumed for the view.
    if (primaryHeld) {
        response.outline = m_pressed ? Response::Outline::Extend : Response::Outline::Begin;
        m_pressed = true;
        m_outline.push_back(world);
        response.consumed = true;
    } else if (m_pressed) {
        m_pressed = false;
        response.outline = Response::Outline::Finish;
        response.consumed = true;
    }
    return response;
}

ComponentsViewInput::Response ComponentsViewInput::assignByClick(bool primaryHeld, bool otherInput,
                                                                 std::optional<double> component)
{
    Response response;
    if (primaryHeld || otherInput || m_pressed)
        response.popup = Response::Popup::Close;
    if (!m_assigning)
        return response;
    const bool assignable = m_logic.installed().assignments().assignableByClick(component);
    if (primaryHeld && !m_pressed) {
        // A press elsewhere stays unconsumed and goes on to the view.
        if (assignable) {
            m_pressed = true;
            response.consumed = true;
        }
    } else if (!primaryHeld && m_pressed) {
        // Any release ends the click; only one over an assignable component opens the menu.
        // (Kept pressed, the next plain move over a component would open it.)
        m_pressed = false;
        if (assignable) {
            response.consumed = true;
            // Adding 0.5 before truncating rounds to the nearest number: 2.9996 gives 3, not 2.
            response.menuFor = uint8_t(*component + 0.5);
        }
    }
    return response;
}

bool ComponentsViewInput::finishOutline(const GlView &view)
{
    // Empties the member at once, so the outline is gone whether or not a cut follows.
    const std::vector<Eigen::Vector3d> points = std::exchange(m_outline, {});
    bool changed = false;
    if (m_logic.installed().componentCount() <= 255 && m_logic.installed().componentImage().get()) {
        if (auto inside = Seg::cutVolume(m_logic.installed().componentImage(), view, points))
            changed = m_logic.installed().splitInside(*inside);
    }
    if (changed && m_logic.settings().autoStart) {
        // No label frame is needed: while assigning, the analysis takes the installed components.
        // If it cannot start, the split remains and only a warning is logged.
        const auto started = m_logic.startAnalysis(nullptr);
        if (!started)
            QVX_LOG_WARN("", "No analysis after the split: {}", started.error().message);
    }
    setSplitting(false);
    return changed;
}

}  // namespace Quarvex
