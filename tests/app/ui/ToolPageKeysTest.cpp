// Keys typed into the fields of the tool pages of the project window: the field handles them,
// and a key it leaves alone climbs to the page, the tool panel and the tool once, never in a
// circle.
#include "ShellFixture.h"
#include "ShownInWindow.h"
#include "project/Project.h"
#include "support/Controls.h"
#include "support/EventLoop.h"
#include "tools/framework/AnnotationPanelController.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/StandardToolPanel.h"
#include "tools/framework/ui/ToolChooser.h"
#include "views/database/ui/DatabaseView.h"

#include <Quarvex/Testing/ModalResponder.h>

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

namespace Quarvex::Testing {
namespace {

using ToolPageKeysTest = ShellTest;

TEST_F(ToolPageKeysTest, CtrlAInEveryFieldOfEveryToolPageSelectsItsText)
{
    auto application = open();
    MainView &view = *application->mainView();
    application->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(application->window()));
    QApplication::setActiveWindow(application->window());
    control<DatabaseView>(view, "Database")->openDataSet(*shownDatasets(view)[0]);
    waitForOpening(view);
    auto *standard = dynamic_cast<StandardToolPanel *>(
        control<AnnotationView>(view, "Annotation")->toolPanel());
    ASSERT_NE(standard, nullptr);
    AnnotationPanel &panel = *standard->panel();

    int fields = 0;
    QComboBox *chooser = control<QComboBox>(panel, "ToolChooser");
    for (int row = 0; row < chooser->count(); ++row) {
        chooser->setCurrentIndex(row);
        const QString tool = chooser->itemText(row);
        QWidget *page = control<QStackedWidget>(panel, "ToolPages")->currentWidget();
        ASSERT_NE(page, nullptr) << tool.toStdString();
        for (QLineEdit *field : page->findChildren<QLineEdit *>()) {
            if (!field->isVisibleTo(page) || !field->isEnabled())
                continue;
            SCOPED_TRACE(tool.toStdString() + " / "
                         + field->parentWidget()->objectName().toStdString());
            // Spin boxes type into their inner line edit; the key goes where the user's goes.
            auto *spin = qobject_cast<QAbstractSpinBox *>(field->parentWidget());
            QWidget *target = spin ? static_cast<QWidget *>(spin) : field;
            target->setFocus(Qt::OtherFocusReason);
            field->deselect();
            QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
            // A spin box selects its number without the unit.
            QString number = field->text();
            if (auto *d = qobject_cast<QDoubleSpinBox *>(spin))
                number = d->cleanText();
            else if (auto *i = qobject_cast<QSpinBox *>(spin))
                number = i->cleanText();
            EXPECT_EQ(field->selectedText(), number);
            ++fields;
        }
    }
    EXPECT_GE(fields, 4) << "Size, Adaptiveness, noise level and the thresholding range";
}

/// Turns the wheel one notch down over the middle of `widget` as the window system delivers it:
/// to the window, which hands it to the widget under the pointer and on up to its parents.
void turnWheelOver(QWidget *widget)
{
    QWidget *window = widget->window();
    const QPoint local = widget->rect().center();
    QWheelEvent wheel(widget->mapTo(window, local), widget->mapToGlobal(local), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // As QTest sends its key events: notify() keeps the event spontaneous, sendEvent() would not.
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QCoreApplication::instance()->notify(window->windowHandle(), &wheel);
}

TEST_F(ToolPageKeysTest, TheWheelOverASliderScrollsTheToolPageUntilTheSliderHasTheFocus)
{
    auto application = open();
    MainView &view = *application->mainView();
    application->window()->resize(900, 420);
    application->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(application->window()));
    QApplication::setActiveWindow(application->window());
    control<DatabaseView>(view, "Database")->openDataSet(*shownDatasets(view)[0]);
    waitForOpening(view);
    auto *standard = dynamic_cast<StandardToolPanel *>(
        control<AnnotationView>(view, "Annotation")->toolPanel());
    ASSERT_NE(standard, nullptr);
    AnnotationPanel &panel = *standard->panel();
    QComboBox *chooser = control<QComboBox>(panel, "ToolChooser");
    const int row = chooser->findText(QStringLiteral("Interactive Segmentation"));
    ASSERT_GE(row, 0);
    chooser->setCurrentIndex(row);
    auto *scroll
        = qobject_cast<QScrollArea *>(control<QStackedWidget>(panel, "ToolPages")->currentWidget());
    ASSERT_NE(scroll, nullptr);
    // The slider in the row of the label "Adaptiveness".
    QSlider *adaptiveness = nullptr;
    for (QLabel *label : scroll->widget()->findChildren<QLabel *>()) {
        if (label->text() != QLatin1String("Adaptiveness"))
            continue;
        for (QGridLayout *grid : scroll->widget()->findChildren<QGridLayout *>()) {
            const int index = grid->indexOf(label);
            if (index < 0)
                continue;
            int labelRow = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(index, &labelRow, &column, &rows, &columns);
            if (QLayoutItem *item = grid->itemAtPosition(labelRow, 1))
                adaptiveness = qobject_cast<QSlider *>(item->widget());
        }
    }
    ASSERT_NE(adaptiveness, nullptr);
    // Low enough a window that the page scrolls, with the slider in sight.
    QScrollBar *bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the page must be taller than its place";
    scroll->ensureWidgetVisible(adaptiveness);
    const int value = adaptiveness->value();
    const int scrolled = bar->value();
    ASSERT_LT(scrolled, bar->maximum());

    turnWheelOver(adaptiveness);
    EXPECT_EQ(adaptiveness->value(), value) << "an unfocused slider keeps its value";
    EXPECT_GT(bar->value(), scrolled) << "the page scrolls instead";

    // Once the user has chosen the slider, the wheel is its own.
    QApplication::setActiveWindow(application->window());
    adaptiveness->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(adaptiveness->hasFocus());
    scroll->ensureWidgetVisible(adaptiveness);
    turnWheelOver(adaptiveness);
    EXPECT_NE(adaptiveness->value(), value);
}

TEST_F(ToolPageKeysTest, AfterABoxClosesTheFunctionKeysReachTheToolsAgain)
{
    auto application = open();
    MainView &view = *application->mainView();
    VindraMainWindow *window = application->window();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QApplication::setActiveWindow(window);
    control<DatabaseView>(view, "Database")->openDataSet(*shownDatasets(view)[0]);
    waitForOpening(view);
    auto *standard = dynamic_cast<StandardToolPanel *>(
        control<AnnotationView>(view, "Annotation")->toolPanel());
    ASSERT_NE(standard, nullptr);
    QComboBox &chooser = *control<QComboBox>(*standard->panel(), "ToolChooser");
    ASSERT_GE(chooser.count(), 2);
    chooser.setCurrentIndex(0);
    QApplication::setActiveWindow(window);
    control<AnnotationView>(view, "Annotation")->setFocus(Qt::MouseFocusReason);

    // A box over the window, answered by the user.
    ModalResponder::instance()->reject(QStringLiteral("Unsaved Changes"));
    QPointer<QMessageBox> box
        = new QMessageBox(QMessageBox::Question, QStringLiteral("Unsaved Changes"),
                          QStringLiteral("Save?"), QMessageBox::Save | QMessageBox::Cancel, window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !box || !box->isVisible(); }, Testing::kFailsafeMs));

    // The keys go to the window again: F2 typed there chooses the second tool.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == window->windowHandle(); },
                        Testing::kFailsafeMs))
        << "the keys go to " << QGuiApplication::focusWindow();
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_F2);
    EXPECT_EQ(chooser.currentIndex(), 1);
}

TEST_F(ToolPageKeysTest, AClickOnAnEntryOfTheToolChooserChoosesThatTool)
{
    auto application = open();
    MainView &view = *application->mainView();
    VindraMainWindow *window = application->window();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QApplication::setActiveWindow(window);
    control<DatabaseView>(view, "Database")->openDataSet(*shownDatasets(view)[0]);
    waitForOpening(view);
    auto *standard = dynamic_cast<StandardToolPanel *>(
        control<AnnotationView>(view, "Annotation")->toolPanel());
    ASSERT_NE(standard, nullptr);
    QComboBox &chooser = *control<QComboBox>(*standard->panel(), "ToolChooser");
    ASSERT_GE(chooser.count(), 3);
    chooser.setCurrentIndex(0);

    // The user clicks the chooser, moves to the third entry of the list and clicks it.
    QTest::mouseClick(&chooser, Qt::LeftButton, {}, chooser.rect().center());
    QAbstractItemView *list = chooser.view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, Testing::kFailsafeMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    const QRect entry = list->visualRect(chooser.model()->index(2, 0));
    QTest::mouseMove(list->viewport(), entry.center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, entry.center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, Testing::kFailsafeMs));
    EXPECT_EQ(chooser.currentIndex(), 2);
}

}  // namespace
}  // namespace Quarvex::Testing
