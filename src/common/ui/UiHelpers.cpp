/*
 * Widget helpers for message boxes, event filters, popups, dialog buttons, links and the
 * application's look. The style functions share g_uiStyleVariables: loadApplicationStyleSheet()
 * refills it, and resolveStyleSheetVariable() and the group box styling read it, so the sheets are
 * loaded before colours are asked for. Key, mouse and enter events are changed through
 * LambdaFilter objects that belong to the widget they watch, so the pointers their lambdas capture
 * need no clean-up. Failures to open a link end in showError(), which shows a box and logs, or
 * only logs on a build agent.
 */
#include "common/ui/UiHelpers.h"

#include "VindraResources.h"
#include "common/ui/FramedIconAndText.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Platform.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QLayoutItem>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QSplitter>
#include <QTimer>
#include <QUrl>

namespace Quarvex::UI {

QMap<QString, QString> g_uiStyleVariables;

namespace {

constexpr const char *kCategory = "Vindra.Utils";

// A modal box waits for a click, which would hold up a build agent for good; there the log line
// has to do.
bool onlyLog()
{
    return !Platform::getEnvironmentVariable("TEAMCITY_VERSION").empty();
}

}  // namespace

LambdaFilter::LambdaFilter(QObject *parent, Function function)
    : QObject(parent)
    , m_function(std::move(function))
{
}

bool LambdaFilter::eventFilter(QObject *watched, QEvent *event)
{
    // An empty function would throw std::bad_function_call at the first event, so a filter is
    // given its callable when it is made.
    return m_function(watched, event);
}

namespace {

/// Shows a modal box with the single button Ok. A box takes its width from its message, and a
/// short message left it narrower than its window title, which the title bar then cut off
/// ("Error in R... lgorithm"): the box is made wide enough for the title in bold, with room for
/// the title bar's icon and buttons.
void showBox(QMessageBox::Icon icon, const QString &title, const QString &message, QWidget *parent)
{
    QMessageBox box(icon, title, message, QMessageBox::Ok, parent);
    QFont titleFont = box.font();
    titleFont.setBold(true);
    const QFontMetrics metrics(titleFont);
    // The allowance grows with the font: a bold title 200 pixels wide at a line height of 16 asks
    // for 200 + 6 * 16 = 296 pixels.
    const int titleWidth = metrics.horizontalAdvance(title) + 6 * metrics.height();
    // QMessageBox lays itself out in a grid; should the cast fail, the box simply keeps the width
    // of its message.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout())) {
        const QMargins margins = grid->contentsMargins();
        // An empty item of no height in a new last row, spanning all columns, widens the whole
        // grid. The grid adds its margins itself, so they are taken off first: 296 with margins of
        // 11 on both sides leaves 274. The grid owns the item.
        grid->addItem(new QSpacerItem(titleWidth - margins.left() - margins.right(), 0,
                                      QSizePolicy::Minimum, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    // Runs a nested event loop until the user closes the box, so other events are handled, and
    // state may change, before the caller goes on.
    box.exec();
}

}  // namespace

void showError(const QString &title, const QString &message, QWidget *parent)
{
    if (!onlyLog())
        showBox(QMessageBox::Critical, QStringLiteral("Error in ") + title, message, parent);
    // Written after the box has closed, and without the title, which only the box shows.
    QVX_LOG_ERROR(kCategory, "{}", message.toStdString());
}

void showInfo(const QString &title, const QString &message, QWidget *parent)
{
    if (!onlyLog())
        showBox(QMessageBox::Information, title, message, parent);
    QVX_LOG_INFO(kCategory, "{}", message.toStdString());
}

QString resolveStyleSheetVariable(const char *name)
{
    if (g_uiStyleVariables.isEmpty())
        return {};
    // The keys are the names as convertStyleSheet() returned them; the lookup is case-sensitive.
    const auto found = g_uiStyleVariables.constFind(QString::fromLatin1(name));
    if (found != g_uiStyleVariables.constEnd())
        return found.value();
    QVX_LOG_WARN(kCategory, "Unknown stylesheet variable {}", name);
    return {};
}

void setStyleSheetIfChanged(QWidget &widget, const QString &sheet)
{
    if (widget.styleSheet() != sheet)
        widget.setStyleSheet(sheet);
}

// The caller hands its popup in and keeps what comes back. Later calls return the same object, so
// there is one popup at a time and its place and text change without a new window.
std::unique_ptr<QWidget> getTypePopup(std::unique_ptr<QWidget> popup, QPoint position,
                                      const QString &text, std::optional<QColor> color)
{
    // Keeps the popup beside the pointer; right under it, the popup would get an Enter event and
    // hide itself.
    const QPoint offset(15, 15);
    if (!popup) {
        auto frame = std::make_unique<FramedIconAndText>(nullptr);
        frame->setObjectName(QStringLiteral("TypePopup"));
        frame->setColorAndText(text, color);
        frame->setWindowFlags(Qt::ToolTip | Qt::WindowStaysOnTopHint);
        FramedIconAndText *raw = frame.get();
        // The popup gives way when the pointer runs into it, so that it does not cover what the
        // user points at. It is only hidden: the next call finds it so and shows it again. The
        // filter is a child of the frame, so `raw` is valid whenever it runs.
        raw->installEventFilter(new LambdaFilter(raw, [raw](QObject *, QEvent *event) {
            if (event->type() != QEvent::Enter)
                return false;
            raw->hide();
            return true;
        }));
        // The first call places the popup at the cursor itself; `position` counts from the second
        // call on.
        frame->move(QCursor::pos() + offset);
        frame->show();
        return frame;
    }
    if (auto *frame = dynamic_cast<FramedIconAndText *>(popup.get())) {
        // Text and colour are compared first, so a mere move costs no new layout.
        if (frame->text() != text || frame->color() != color) {
            frame->setColorAndText(text, color);
            // A top-level window does not shrink to a shorter text by itself.
            frame->resize(frame->sizeHint());
        }
    }
    popup->move(position + offset);
    if (popup->isHidden())
        popup->show();
    // Painted at once instead of at the next turn of the event loop, so the popup keeps up with a
    // stream of mouse moves.
    popup->repaint();
    return popup;
}

std::pair<QPushButton *, QPushButton *> addOkCancelControls(QDialog *dialog)
{
    auto *ok = new QPushButton(QStringLiteral("Ok"), dialog);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);

    auto *row = new QWidget(dialog);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    layout->addWidget(ok);
    layout->addWidget(cancel);
    dialog->layout()->addWidget(row);

    // Sees the key presses that reach the dialog, including those the focused child passed on.
    // Going through click() keeps one path for mouse and keyboard: whatever the caller connects to
    // Ok runs for both.
    auto *keys = new LambdaFilter(dialog, [ok, cancel](QObject *, QEvent *event) {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Escape) {
            cancel->click();
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // click() does nothing on a disabled button, but the key is still taken, so a disabled
            // Ok also blocks Return.
            ok->click();
            return true;
        }
        return false;
    });
    dialog->installEventFilter(keys);
    return {ok, cancel};
}

void pressNoButtonOnReturn(QWidget &dialog)
{
    // Reaches the buttons that exist now, at any depth; one added later keeps its auto-default, so
    // this is called once the dialog is complete. The key filter of addOkCancelControls() is not
    // affected and still clicks Ok.
    for (QPushButton *button : dialog.findChildren<QPushButton *>())
        button->setAutoDefault(false);
}

void preventAutoClose(QMenu *menu)
{
    auto *filter = new LambdaFilter(menu, [menu](QObject *, QEvent *event) {
        // QMenu triggers an entry and closes on the release. The filter triggers the entry itself
        // and keeps the release from the menu, which therefore stays open.
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            QAction *action = menu->actionAt(mouse->localPos().toPoint());
            if (action && !action->isSeparator()) {
                action->activate(QAction::Trigger);
                return true;
            }
            // A release on a separator or beside the entries goes to the menu as usual.
            return false;
        }
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                if (QAction *action = menu->activeAction())
                    action->activate(QAction::Trigger);
                // Taken even when no entry is active, so that Return cannot close the menu.
                return true;
            }
        }
        return false;
    });
    menu->installEventFilter(filter);
}

std::unique_ptr<QWidget> replaceWidget(QWidget *oldWidget, QWidget *newWidget)
{
    QWidget *parent = oldWidget ? oldWidget->parentWidget() : nullptr;
    if (!parent)
        return {};
    if (QLayout *layout = parent->layout()) {
        // The recursive search also finds a widget in a layout nested in the parent's; null means
        // that no layout holds it.
        QLayoutItem *item
            = layout->replaceWidget(oldWidget, newWidget, Qt::FindChildrenRecursively);
        if (!item)
            return {};
        // The layout gives up the old widget's item, which is now ours to delete; the widget
        // itself is not deleted with it.
        delete item;
        // The old widget may still have its Qt parent. Deleting it through the pointer takes it
        // off the parent's child list, so it is not deleted twice.
        return std::unique_ptr<QWidget>(oldWidget);
    }
    // A splitter places its children without a QLayout, so it gets here. Its replaceWidget()
    // returns the old widget, or null when the index is not valid.
    if (auto *splitter = qobject_cast<QSplitter *>(parent))
        return std::unique_ptr<QWidget>(
            splitter->replaceWidget(splitter->indexOf(oldWidget), newWidget));
    return {};
}

Eigen::Vector4d qcolorToVec4(const QColor &color)
{
    return {color.red() / 255.0, color.green() / 255.0, color.blue() / 255.0,
            color.alpha() / 255.0};
}

QColor vec4ToQColor(const Eigen::Vector4d &rgba)
{
    return QtHelpers::convertToQColor(rgba);
}

QString getDocumentationDir()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/")
           + QStringLiteral("../share/doc/QuarvexLib") + QStringLiteral("/QuarvexVindra");
}

bool openLink(const QUrl &url, QWidget *parent)
{
    // A file is named as users read paths, without the "bin/../" of the documentation folder.
    const QString shown = url.isLocalFile()
                              ? QDir::toNativeSeparators(QDir::cleanPath(url.toLocalFile()))
                              : url.toString();
    // Looked up before the desktop is asked, so that a missing file is told apart from a missing
    // program.
    if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) {
        showError(
            QStringLiteral("Open Link"),
            QStringLiteral("%1 is not installed with this copy of the application.").arg(shown),
            parent);
        return false;
    }
    // True means that the desktop took the request, not that the page was shown.
    if (QDesktopServices::openUrl(url))
        return true;
    showError(QStringLiteral("Open Link"),
              QStringLiteral("No program to show %1 was found on this computer. Open it in a "
                             "browser of your choice.")
                  .arg(shown),
              parent);
    return false;
}

void scrollIntoView(QWidget *widget)
{
    if (!widget)
        return;
    // Queued behind the layout requests already posted: the widget's place is known then.
    QTimer::singleShot(0, widget, [widget] {
        // The widget is the timer's context: if it is destroyed first, this never runs. The search
        // stops at the first scroll area, so areas further out stay where they are.
        for (QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget())
            if (auto *scroll = qobject_cast<QScrollArea *>(parent)) {
                scroll->ensureWidgetVisible(widget);
                return;
            }
    });
}

QWidget *getProgressParent(QWidget *widget)
{
    return widget;
}

void adjustStyleOfTableWithinGroupBox(QWidget *table, bool keepGroupBoxStyle)
{
    // Only a direct parent counts; a table in a plain widget inside the group box is refused.
    auto *groupBox = table ? qobject_cast<QGroupBox *>(table->parentWidget()) : nullptr;
    if (!groupBox) {
        QVX_LOG_ERROR(kCategory, "Can only be used with widgets inside of a QGroupBox");
        return;
    }
    table->setStyleSheet(QStringLiteral(
        "QTableWidget { background-color: transparent; border-color: transparent; }"));
    // The margins end up the same either way; keepGroupBoxStyle only spares the box's own colours.
    if (!keepGroupBoxStyle)
        styleGroupBoxForTable(groupBox);
    else if (QLayout *layout = groupBox->layout())
        layout->setContentsMargins(0, 5, 0, 0);
}

void styleGroupBoxForTable(QGroupBox *groupBox)
{
    groupBox->setStyleSheet(
        QStringLiteral("QGroupBox { border-color: %1; background-color: %2; }")
            .arg(resolveStyleSheetVariable("darkestGrey"), resolveStyleSheetVariable("darkGrey")));
    if (QLayout *layout = groupBox->layout())
        layout->setContentsMargins(0, 5, 0, 0);
}

QPixmap generateColorIcon(QSize size, QColor color)
{
    // A translucent colour would let the background through and look like another one.
    color.setAlpha(255);
    QPixmap pixmap(size);
    pixmap.fill(color);
    return pixmap;
}

const QStringList &applicationStyleSheetNames()
{
    // The order matters: between rules of equal weight, the later one wins in a style sheet.
    static const QStringList names
        = {"common.qss",     "QuarvexVindra.qss", "Buttons.qss", "ComboBox.qss",
           "Containers.qss", "ItemViews.qss",     "Menu.qss",    "ProgressBar.qss",
           "ScrollBar.qss",  "Slider.qss",        "SpinBox.qss", "VariousControls.qss",
           "Debug.qss"};
    return names;
}

QString loadApplicationStyleSheet(const QString &folder)
{
    // Comes before the first file is opened, since the default folder is a resource path.
    Resources::init();
    QString text;
    for (const QString &name : applicationStyleSheetNames()) {
        QFile file(QDir(folder).filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            QVX_LOG_ERROR(kCategory, "Could not open style sheet: {}", name.toStdString());
            continue;
        }
        text += QString::fromUtf8(file.readAll());
    }
    // Converted as one text after all sheets are joined, so a variable defined in one sheet serves
    // the others.
    const std::map<std::string, std::string> variables = QtHelpers::convertStyleSheet(text);
    // Cleared so that a second load leaves no variables of the first behind.
    g_uiStyleVariables.clear();
    for (const auto &[name, value] : variables)
        g_uiStyleVariables.insert(QString::fromStdString(name), QString::fromStdString(value));
    return text;
}

void applyApplicationStyle(QApplication &app)
{
    app.setStyleSheet(loadApplicationStyleSheet());
    // Resolved after the load in the line above has filled the variables. A missing or unreadable
    // colour is invalid, and the palette is then left alone.
    const QColor link(resolveStyleSheetVariable("blue"));
    if (!link.isValid())
        return;
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Link, link);
    palette.setColor(QPalette::LinkVisited, link);
    QApplication::setPalette(palette);
}

}  // namespace Quarvex::UI
