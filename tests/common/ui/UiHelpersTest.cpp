/*
 * Tests the UI helper functions: message boxes, the application style sheet and its variables,
 * dialog buttons, menus that stay open, widget replacement, colours, the type popup and tables in
 * group boxes. Modal boxes block their caller, so their answers are queued in ModalResponder
 * before the call, and log lines are read from a LogCapture opened beforehand. Three pieces of
 * process-wide state link the tests: TEAMCITY_VERSION, the style variables and the application's
 * style sheet. The fixture resets the first two after each test, and tests that set the sheet take
 * it off themselves.
 */
#include "common/ui/UiHelpers.h"

#include <Quarvex/Qt/QtHelpers.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/ModalResponder.h>

#include <QCheckBox>
#include <QDialog>
#include <QDirIterator>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSlider>
#include <QSplitter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Quarvex;
using Testing::ModalResponder;

namespace {

// Puts shared state back after each test, also after a failed one: no style variables, and message
// boxes that log without opening. The message box test starts from that same state, so if it runs
// first the environment has to have the variable set already.
class UiHelpers : public ::testing::Test
{
protected:
    void TearDown() override
    {
        UI::g_uiStyleVariables.clear();
        ::setenv("TEAMCITY_VERSION", "1", 1);
    }
};

TEST_F(UiHelpers, MessageBoxesOnlyLogWhileTeamcityVersionIsSet)
{
    Testing::LogCapture log;
    UI::showError(QStringLiteral("Import"), QStringLiteral("file missing"));
    EXPECT_TRUE(ModalResponder::instance()->seen().empty());
    EXPECT_TRUE(log.contains(Log::Error, "Vindra.Utils", "file missing"));

    ::setenv("TEAMCITY_VERSION", "", 1);
    // showError and showInfo do not return until the box is closed, so both answers must be
    // waiting before the first call. They go by window title, which for an error is "Error in "
    // plus the title passed in.
    ModalResponder::instance()->accept(QStringLiteral("Error in Import"));
    ModalResponder::instance()->accept(QStringLiteral("Saved"));
    UI::showError(QStringLiteral("Import"), QStringLiteral("file missing"));
    UI::showInfo(QStringLiteral("Saved"), QStringLiteral("all good"));
    const auto &seen = ModalResponder::instance()->seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].title, QStringLiteral("Error in Import"));
    EXPECT_EQ(seen[0].text, QStringLiteral("file missing"));
    EXPECT_EQ(seen[1].title, QStringLiteral("Saved"));
    EXPECT_TRUE(log.contains(Log::Info, "Vindra.Utils", "all good"));
}

// A short message must not make a box narrower than its title: the title bar would cut the
// title off. Each box leaves room for its title in bold and the title bar's icon and buttons.
TEST_F(UiHelpers, MessageBoxesAreWideEnoughForTheirTitle)
{
    struct Case
    {
        bool error;
        QString title;
        QString message;
        QString shownTitle;
    };
    const std::vector<Case> cases{
        {true, QStringLiteral("Workspace file"), QStringLiteral("Invalid workspace file."),
         QStringLiteral("Error in Workspace file")},
        {true, QStringLiteral("Run Algorithm"), QStringLiteral("Incorrect file extension."),
         QStringLiteral("Error in Run Algorithm")},
        {true, QStringLiteral("Quarvex Machine Learning Model"), QStringLiteral("Failed."),
         QStringLiteral("Error in Quarvex Machine Learning Model")},
        {false, QStringLiteral("Experiments are only available for local projects"),
         QStringLiteral("No."),
         QStringLiteral("Experiments are only available for local projects")},
    };
    ::setenv("TEAMCITY_VERSION", "", 1);
    for (const Case &c : cases) {
        // Both stay 0 if no box opens, which the width check would pass; the comparison of text
        // then fails instead.
        int width = 0;
        int needed = 0;
        QString text;
        ModalResponder::instance()->run(c.shownTitle, [&](QWidget *window) {
            auto *box = qobject_cast<QMessageBox *>(window);
            ASSERT_NE(box, nullptr);
            QFont bold = box->font();
            bold.setBold(true);
            const QFontMetrics metrics(bold);
            // Four line heights stand for the icon and buttons: a bold title 300 pixels wide at a
            // line height of 16 asks for 364.
            needed = metrics.horizontalAdvance(box->windowTitle()) + 4 * metrics.height();
            width = box->width();
            text = box->text();
            // Ends the box's event loop; without the click the call under test would not return.
            box->button(QMessageBox::Ok)->click();
        });
        if (c.error)
            UI::showError(c.title, c.message);
        else
            UI::showInfo(c.title, c.message);
        EXPECT_EQ(text, c.message);
        EXPECT_GE(width, needed) << c.shownTitle.toStdString();
    }
    EXPECT_EQ(ModalResponder::instance()->pendingAnswers(), 0u);
}

TEST_F(UiHelpers, StyleVariablesResolveFromTheApplicationSheets)
{
    Testing::LogCapture log;
    // Before a sheet is loaded there are no variables, and a lookup then gives null without a word
    // in the log. After loading, an unknown name such as purple also gives null but logs a
    // warning.
    EXPECT_TRUE(UI::resolveStyleSheetVariable("blue").isNull());
    EXPECT_TRUE(log.entries().empty());

    const QString sheet = UI::loadApplicationStyleSheet();
    EXPECT_FALSE(sheet.contains(QLatin1Char('@')));
    EXPECT_TRUE(sheet.contains(QStringLiteral("QPushButton")));
    for (const char *name :
         {"blue", "green", "lightGreen", "yellow", "darkYellow", "red", "lightRed", "darkGrey",
          "darkerGrey", "darkestGrey", "lighterGrey", "fontSizeTitle"})
        EXPECT_FALSE(UI::resolveStyleSheetVariable(name).isEmpty()) << name;
    EXPECT_TRUE(QColor(UI::resolveStyleSheetVariable("red")).isValid());
    EXPECT_TRUE(UI::resolveStyleSheetVariable("purple").isNull());
    EXPECT_TRUE(log.contains(Log::Warning, "Vindra.Utils", "Unknown stylesheet variable purple"));
}

// Under the application's theme a disabled check box or radio button does not look like an
// enabled one: a box without text (a tag of a read-only dataset) shows only its indicator.
TEST_F(UiHelpers, DisabledIndicatorsLookDisabled)
{
    qApp->setStyleSheet(UI::loadApplicationStyleSheet());
    // The sheet belongs to the whole application; the guard takes it off on each way out, so that
    // later tests see plain widgets.
    const auto plain = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    // Gives the colour at x = 7, halfway down, where the indicator sits at the left of the button.
    // grab() paints a widget that is not shown, so the size has to be set first.
    const auto indicator = [](QAbstractButton &button, bool checked, bool enabled) {
        button.setChecked(checked);
        button.setEnabled(enabled);
        button.resize(button.sizeHint());
        const QImage image = button.grab().toImage();
        return image.pixelColor(7, image.height() / 2).name().toStdString();
    };
    QCheckBox box;
    QRadioButton radio;
    radio.setAutoExclusive(false);  // alone, it could not be unchecked
    for (QAbstractButton *button :
         {static_cast<QAbstractButton *>(&box), static_cast<QAbstractButton *>(&radio)}) {
        SCOPED_TRACE(button->metaObject()->className());
        // Two things must stay visible: that a ticked box is disabled, and, among disabled ones,
        // whether it is ticked.
        EXPECT_NE(indicator(*button, true, true), indicator(*button, true, false));
        EXPECT_NE(indicator(*button, true, false), indicator(*button, false, false));
    }
}

// Under the application's theme a disabled slider does not look like a live one: its filled part
// and its handle lose their colours, so that a slider the user cannot move (the 2D label opacity
// while it follows the 3D one) does not invite a drag.
TEST_F(UiHelpers, DisabledSlidersLookDisabled)
{
    qApp->setStyleSheet(UI::loadApplicationStyleSheet());
    const auto plain = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    QSlider slider(Qt::Horizontal);
    // At 50 of 100 the handle sits in the middle of the 200 pixels, so x = 40 falls on the filled
    // part and x = 100 on the handle.
    slider.setRange(0, 100);
    slider.setValue(50);
    slider.resize(200, 24);
    struct Seen
    {
        std::string filled, handle;
    };
    const auto look = [&slider](bool enabled) {
        slider.setEnabled(enabled);
        const QImage image = slider.grab().toImage();
        const int y = image.height() / 2;
        return Seen{image.pixelColor(image.width() / 5, y).name().toStdString(),
                    image.pixelColor(image.width() / 2, y).name().toStdString()};
    };
    const Seen live = look(true), off = look(false);
    EXPECT_NE(live.filled, off.filled);
    EXPECT_NE(live.handle, off.handle);
    EXPECT_NE(off.filled, off.handle);  // still legible: the handle stands out
}

// A sheet missing from the folder is logged by name; the others are still applied, in their
// order, with their variables.
TEST_F(UiHelpers, MissingStyleSheetLeavesTheOthersInTheirOrder)
{
    UI::loadApplicationStyleSheet();  // the resources are registered from here on
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QStringList names = UI::applicationStyleSheetNames();
    // With Menu.qss left out, 12 sheets are copied; a new sheet in the application means a new
    // number here.
    ASSERT_EQ(names.size(), 13);
    QString expected;
    for (const QString &name : names) {
        if (name == QLatin1String("Menu.qss"))
            continue;
        // Each sheet marked with its name, so that the order shows.
        QFile original(QStringLiteral(":/kx/style/") + name);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly)) << name.toStdString();
        const QString text
            = QString::fromUtf8(original.readAll()) + QStringLiteral("\n/* %1 */\n").arg(name);
        // Closed at the end of each pass, so the text is on disk before the folder is loaded.
        QFile copy(folder.filePath(name));
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write(text.toUtf8());
        expected += text;
    }
    Testing::LogCapture log;
    const QString sheet = UI::loadApplicationStyleSheet(folder.path());
    EXPECT_TRUE(log.contains(Log::Error, "Vindra.Utils", "Could not open style sheet: Menu.qss"));
    // expected holds the copies joined in list order. Filling in its variables in place makes it
    // comparable with the loaded sheet, down to whatever lies between two sheets.
    QtHelpers::convertStyleSheet(expected);
    EXPECT_EQ(sheet, expected);
    EXPECT_LT(sheet.indexOf(QStringLiteral("/* ItemViews.qss */")),
              sheet.indexOf(QStringLiteral("/* ProgressBar.qss */")));
    EXPECT_FALSE(UI::resolveStyleSheetVariable("yellow").isEmpty());
}

// Global because a Qt message handler is a plain function and cannot capture.
QStringList g_qtWarnings;

// Keeps warnings and worse for the theme test and drops debug and info messages. Nothing is passed
// on, so while it is installed the previous handler sees no messages.
void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_qtWarnings << message;
}

TEST_F(UiHelpers, ApplicationThemeParsesWithoutWarnings)
{
    g_qtWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    qApp->setStyleSheet(UI::loadApplicationStyleSheet());
    QDialog dialog;
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QPushButton(QStringLiteral("Ok")));
    layout->addWidget(new QTableWidget(2, 2));
    layout->addWidget(new QMenu);
    // Widgets that are not shown get their style when polished, and a bad rule may be reported
    // only then, so the children are polished one by one.
    dialog.ensurePolished();
    for (QWidget *child : dialog.findChildren<QWidget *>())
        child->ensurePolished();
    // The sheet comes off before the old handler goes back, so warnings from removing it count
    // too.
    qApp->setStyleSheet(QString());
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_qtWarnings.isEmpty()) << g_qtWarnings.join(QLatin1Char('\n')).toStdString();
}

TEST_F(UiHelpers, NoImageOfTheResourcesHasAScaledVariant)
{
    // The application turns Qt's search for "name@2x.png" beside "name.png" off: that keeps
    // every picture as it is only while no such variant exists.
    UI::loadApplicationStyleSheet();
    const QRegularExpression variant(QStringLiteral("@[0-9]+x\\.[^/]*$"));
    int files = 0;
    for (QDirIterator it(QStringLiteral(":/"), QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        // Qt's own images (its macOS style's have a variant) are not ours to keep alike.
        if (path.startsWith(QLatin1String(":/qt-project.org/")))
            continue;
        ++files;
        EXPECT_FALSE(variant.match(path).hasMatch()) << path.toStdString();
    }
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/kx/IconArrowUp.svg")));
    EXPECT_GT(files, 20);
}

TEST_F(UiHelpers, OkCancelControlsAnswerTheKeyboard)
{
    struct KeyCase
    {
        Qt::Key key;
        int okClicks;
        bool rejected;
    };
    // Escape rejects without a click on Ok, both Enter keys click Ok once, and A stands for keys
    // that do neither.
    for (const KeyCase &c : {KeyCase{Qt::Key_Escape, 0, true}, KeyCase{Qt::Key_Return, 1, false},
                             KeyCase{Qt::Key_Enter, 1, false}, KeyCase{Qt::Key_A, 0, false}}) {
        SCOPED_TRACE(c.key);
        QDialog dialog;
        new QVBoxLayout(&dialog);
        const auto [ok, cancel] = UI::addOkCancelControls(&dialog);
        EXPECT_EQ(ok->text(), QStringLiteral("Ok"));
        EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
        QSignalSpy okSpy(ok, &QPushButton::clicked);
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        QTest::keyClick(&dialog, c.key);
        EXPECT_EQ(okSpy.count(), c.okClicks);
        EXPECT_EQ(rejected.count(), c.rejected ? 1 : 0);
    }
}

TEST_F(UiHelpers, MenuStaysOpenWhenAnEntryIsReleasedOn)
{
    QMenu menu;
    QAction *check = menu.addAction(QStringLiteral("Show labels"));
    check->setCheckable(true);
    QAction *separator = menu.addSeparator();
    menu.addAction(QStringLiteral("Reset"));  // a trailing separator would be collapsed
    UI::preventAutoClose(&menu);
    // Gives the unshown menu its size, so that the points taken from its entries lie inside it.
    menu.adjustSize();

    // Sends a release without a press before it and returns whether it was handled.
    auto release = [&menu](QPoint at) {
        QMouseEvent event(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton,
                          Qt::NoModifier);
        return QApplication::sendEvent(&menu, &event);
    };
    EXPECT_TRUE(release(menu.actionGeometry(check).center()));
    EXPECT_TRUE(check->isChecked());
    // Separators and empty space go on to the menu itself; nothing toggles.
    release(menu.actionGeometry(separator).center());
    EXPECT_TRUE(check->isChecked());
    release(QPoint(-5, -5));
    EXPECT_TRUE(check->isChecked());

    // Return acts on the active entry, and the toggle goes back from checked to unchecked.
    menu.setActiveAction(check);
    QTest::keyClick(&menu, Qt::Key_Return);
    EXPECT_FALSE(check->isChecked());
}

TEST_F(UiHelpers, ReplaceWidgetInLayoutsAndSplittersOnly)
{
    QWidget host;
    auto *outer = new QVBoxLayout(&host);
    // The placeholder sits in a nested layout, not in the host's own, so the search has to go down
    // into child layouts.
    auto *inner = new QVBoxLayout;
    outer->addLayout(inner);
    auto *placeholder = new QLabel(&host);
    inner->addWidget(placeholder);
    auto *real = new QLabel(QStringLiteral("real"));
    // The old widget comes back as the caller's to delete, and the new one takes its index.
    std::unique_ptr<QWidget> old = UI::replaceWidget(placeholder, real);
    EXPECT_EQ(old.get(), placeholder);
    EXPECT_EQ(inner->indexOf(real), 0);

    QSplitter splitter;
    auto *left = new QLabel;
    splitter.addWidget(left);
    std::unique_ptr<QWidget> fromSplitter = UI::replaceWidget(left, new QLabel);
    EXPECT_EQ(fromSplitter.get(), left);

    QLabel topLevel;
    QLabel other;
    // Without a layout or splitter around it nothing is replaced, and null says that no ownership
    // changed hands; other remains a stack object.
    EXPECT_EQ(UI::replaceWidget(&topLevel, &other), nullptr);
}

TEST_F(UiHelpers, ColourConversionsAndOpaqueIcons)
{
    EXPECT_EQ(UI::qcolorToVec4(QColor(255, 0, 0)), Eigen::Vector4d(1, 0, 0, 1));
    const QColor halfBlue = UI::vec4ToQColor(Eigen::Vector4d(0, 0, 1, 0.5));
    EXPECT_EQ(halfBlue.blue(), 255);
    // Colour channels are stored as integers, so 0.5 may come back as 128 / 255 = 0.502.
    EXPECT_NEAR(halfBlue.alphaF(), 0.5, 0.01);

    const QImage icon = UI::generateColorIcon(QSize(16, 16), QColor(10, 200, 30, 100)).toImage();
    EXPECT_EQ(icon.size(), QSize(16, 16));
    EXPECT_EQ(icon.pixelColor(8, 8), QColor(10, 200, 30, 255));
}

TEST_F(UiHelpers, TypePopupIsOnlyMovedWhenNothingChangedAndReappearsAfterHover)
{
    std::unique_ptr<QWidget> popup
        = UI::getTypePopup(nullptr, QPoint(100, 100), QStringLiteral("Liver"), QColor(Qt::red));
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->isVisible());
    popup->resize(300, 300);  // a resize would undo this
    popup = UI::getTypePopup(std::move(popup), QPoint(200, 120), QStringLiteral("Liver"),
                             QColor(Qt::red));
    // The popup sits 15 pixels right of and below the point: 200 + 15 and 120 + 15.
    EXPECT_EQ(popup->pos(), QPoint(215, 135));
    EXPECT_EQ(popup->size(), QSize(300, 300));

    // Entering the popup with the pointer hides it; the next call, with another text, shows a
    // popup again, fitted to that text.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(popup.get(), &enter);
    EXPECT_FALSE(popup->isVisible());
    popup
        = UI::getTypePopup(std::move(popup), QPoint(0, 0), QStringLiteral("Kidney"), std::nullopt);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->size(), popup->sizeHint());
}

TEST_F(UiHelpers, TableInGroupBoxIsRestyledAndMisplacedTableOnlyLogs)
{
    Testing::LogCapture log;
    QTableWidget loose;
    // Without a QGroupBox around it the table keeps its style, and the mistake goes to the log.
    UI::adjustStyleOfTableWithinGroupBox(&loose, false);
    EXPECT_TRUE(loose.styleSheet().isEmpty());
    EXPECT_TRUE(log.contains(Log::Error, "Vindra.Utils",
                             "Can only be used with widgets inside of a QGroupBox"));

    // Known values in place of loaded ones make the expected sheet exact; TearDown clears them.
    UI::g_uiStyleVariables = {{QStringLiteral("darkestGrey"), QStringLiteral("#111")},
                              {QStringLiteral("darkGrey"), QStringLiteral("#333")}};
    QGroupBox box;
    auto *layout = new QVBoxLayout(&box);
    auto *table = new QTableWidget(&box);
    layout->addWidget(table);
    UI::adjustStyleOfTableWithinGroupBox(table, false);
    EXPECT_EQ(box.styleSheet(),
              QStringLiteral("QGroupBox { border-color: #111; background-color: #333; }"));
    EXPECT_EQ(layout->contentsMargins(), QMargins(0, 5, 0, 0));
    EXPECT_TRUE(table->styleSheet().contains(QStringLiteral("transparent")));
}

}  // namespace
