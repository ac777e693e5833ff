/*
 * Follows the 2D display options from the button drawn over a view down to the stored presets. Two
 * tests build a page with the fixture and take the overlay from view 1: one sends it mouse
 * presses, the other uses its options widget to add a named preset, then looks for that preset in
 * the page's settings, the image's options and the combo box. The last test runs the widget on
 * bare options, without a page. The opener and the modal responder are shared by the process, so a
 * test must leave nothing behind in them.
 */
#include "PageFixture.h"
#include "views/annotation/ui/AnnotationView.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/Modality.h>
#include <Quarvex/Qt/DisplayOptions2dWidget.h>
#include <Quarvex/Testing/ModalResponder.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/InteractiveViewOptionsOverlay.h>

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

// Gives the first overlay that casts to the options type, or null when the view has none. The
// pointer is borrowed from the view's list and must not be deleted.
GUI::InteractiveViewOptionsOverlay *optionsOverlay(GUI::View &view)
{
    for (const auto &o : view.overlays())
        if (auto *options = dynamic_cast<GUI::InteractiveViewOptionsOverlay *>(o.get()))
            return options;
    return nullptr;
}

}  // namespace

TEST(DisplayOptionsOverlay, ButtonOpensTheOptionsOfTheShownImageOnly)
{
    auto project = pageProject(8, 1);
    auto page = recordingPage(*project);
    GUI::View &axial = *page->display().view(1);
    GUI::InteractiveViewOptionsOverlay *overlay = optionsOverlay(axial);
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(optionsOverlay(*page->display().view(4)), nullptr) << "no button on the 3D view";

    int opened = 0;
    // Captures locals by reference, so it must not stay installed after this test returns.
    GUI::InteractiveViewOptionsOverlay::Opener opener
        = [&](GUI::InteractiveViewOptionsOverlay &o, GUI::View &v, const GUI::InputEvent &) {
              EXPECT_EQ(&o, overlay);
              EXPECT_EQ(&v, &axial);
              ++opened;
          };
    GUI::InteractiveViewOptionsOverlay::setOpener(opener);
    // The drawing position fixes the button's rectangle: its right edge is at x = 194, so a
    // 16-pixel button starts at 194 - 16 = 178. The presses below at (186, 14) hit its centre.
    overlay->draw(axial, Eigen::Vector2d(194, 6), 1, 1);  // the top-right corner
    const QRectF button = overlay->buttonRect();
    EXPECT_EQ(button, QRectF(178, 6, 16, 16));
    // Without an image the button is inert.
    EXPECT_FALSE(overlay
                     ->handleInputEvent(
                         GUI::InputEvent::mouse(GUI::InputEvent::Press, GUI::InputEvent::Left,
                                                GUI::InputEvent::Left, Eigen::Vector2d(186, 14)),
                         axial.glView())
                     .consumed);
    loadPageDataSet(*project, 8, 1);
    EXPECT_TRUE(overlay
                    ->handleInputEvent(
                        GUI::InputEvent::mouse(GUI::InputEvent::Press, GUI::InputEvent::Left,
                                               GUI::InputEvent::Left, Eigen::Vector2d(186, 14)),
                        axial.glView())
                    .consumed);
    // Exactly one call: the earlier press without an image did not reach the opener either.
    EXPECT_EQ(opened, 1);
    // A click beside the button goes to the view.
    EXPECT_FALSE(overlay
                     ->handleInputEvent(
                         GUI::InputEvent::mouse(GUI::InputEvent::Press, GUI::InputEvent::Left,
                                                GUI::InputEvent::Left, Eigen::Vector2d(100, 50)),
                         axial.glView())
                     .consumed);
    EXPECT_EQ(opened, 1);
    // The opener is static and would otherwise keep dangling references to this test's locals.
    // Only EXPECT checks stand between setting and clearing it, because a failing ASSERT would
    // return before this line.
    GUI::InteractiveViewOptionsOverlay::setOpener({});
}

TEST(DisplayOptionsOverlay, PageAddButtonAsksForThePresetName)
{
    auto project = pageProject(8, 1);
    auto page = recordingPage(*project);
    loadPageDataSet(*project, 8, 1);
    GUI::View &axial = *page->display().view(1);
    GUI::InteractiveViewOptionsOverlay *overlay = optionsOverlay(axial);
    ASSERT_NE(overlay, nullptr);

    std::unique_ptr<QWidget> widget
        = overlay->displayOptionsWidgetCreator()(axial.primaryData(), axial);
    auto *options = dynamic_cast<DisplayOptions2dWidget *>(widget.get());
    ASSERT_NE(options, nullptr);
    QPushButton *add = options->findChild<QPushButton *>("AddPreset");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->text(), "Add");
    EXPECT_EQ(options->_getAddPresetButton(), nullptr) << "the platform's button is gone";

    // These are the values the new preset has to pick up; the checks on the stored settings expect
    // the same 400 and 40.
    options->displayOptions()->setWindowLevel(400.0, 40.0);
    // The answer is queued before the click, since click() runs the button's handler before it
    // returns.
    ModalResponder::instance()->enterText("Enter Preset Name", "Soft tissue");
    add->click();
    ModalResponder::instance()->reject("Enter Preset Name");
    add->click();  // cancelled: nothing more
    // Both queued answers were used up, which shows that the second click asked for a name too.
    EXPECT_EQ(ModalResponder::instance()->pendingAnswers(), 0u);
    // The page's settings keep it for every CT image, with its window and level.
    Properties settings("page");
    page->configuration(&settings);
    const Properties *stored = settings.subProperties("windowingPresets");
    ASSERT_NE(stored, nullptr);
    // Presets are grouped by modality, with the enum's integer value written in decimal as the
    // key.
    const Properties *ct = stored->subProperties(std::to_string(int(Modality::CT)));
    ASSERT_NE(ct, nullptr);
    // A size of one also proves that the cancelled click stored nothing.
    ASSERT_EQ(ct->subProperties().size(), 1u);
    EXPECT_EQ(ct->subProperties()[0].first, "Soft tissue");
    double window = 0.0;
    double level = 0.0;
    ASSERT_TRUE(ct->subProperties()[0].second->param("window", window));
    ASSERT_TRUE(ct->subProperties()[0].second->param("level", level));
    EXPECT_EQ(window, 400.0);
    EXPECT_EQ(level, 40.0);
    // The image's options offer it at once (modality presets first).
    ASSERT_FALSE(options->displayOptions()->windowLevelPresets().empty());
    EXPECT_EQ(options->displayOptions()->windowLevelPresets()[0].name, "Soft tissue");
    const auto *chooser = options->findChild<QComboBox *>("Presets");
    ASSERT_NE(chooser, nullptr);
    // Item 0 is not a preset, so preset i stands at item i + 1.
    EXPECT_EQ(chooser->itemText(1), "Soft tissue");
}

TEST(DisplayOptionsOverlay, PlatformWidgetEditsTheOptions)
{
    DisplayOptions2d options;
    options.setWindowLevel(100.0, 50.0);
    DisplayOptions2dWidget widget(&options);
    auto *presets = widget.presetChooser();
    EXPECT_FALSE(presets->isEnabled());
    widget._getAddPresetButton()->click();
    ASSERT_EQ(options.windowLevelPresets().size(), 1u);
    EXPECT_EQ(options.windowLevelPresets()[0].name, "Preset 1");
    // Moves away from the preset's 100 and 50, so that the final checks can only pass if choosing
    // the preset restores them.
    options.setWindowLevel(10.0, 5.0);
    EXPECT_TRUE(presets->isEnabled());
    presets->setCurrentIndex(1);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user,
    // so the test emits it itself.
    Q_EMIT presets->activated(1);
    EXPECT_EQ(options.window(), 100.0);
    EXPECT_EQ(options.level(), 50.0);
}
