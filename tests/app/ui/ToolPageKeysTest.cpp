// Keys typed into the fields of the tool pages of the project window: the field handles them,
// and a key it leaves alone climbs to the page, the tool panel and the tool once, never in a
// circle.
#include "ShellFixture.h"
#include "project/Project.h"
#include "tools/framework/AnnotationPanelController.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/ToolChooser.h"
#include "views/annotation/ui/StandardToolPanel.h"
#include "views/database/ui/DatabaseView.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>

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
    view.databaseView()->openDataSet(*view.sortFilter().sortedFiltered()[0]);
    waitForOpening(view);
    auto *standard = dynamic_cast<StandardToolPanel *>(view.annotationView()->toolPanel());
    ASSERT_NE(standard, nullptr);
    AnnotationPanel &panel = *standard->panel();

    int fields = 0;
    for (int row = 0; row < panel.chooser()->count(); ++row) {
        panel.chooser()->setCurrentIndex(row);
        const QString tool = panel.chooser()->itemText(row);
        QWidget *page = panel.pages()->currentWidget();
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

}  // namespace
}  // namespace Quarvex::Testing
