#include "common/ui/ScrollWheelGuard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>

namespace Quarvex::UI {

namespace {

/// A field whose value the wheel changes: sliders (not scroll bars), spin boxes, combo boxes.
bool isValueField(const QObject *object)
{
    return (qobject_cast<const QAbstractSlider *>(object)
            && !qobject_cast<const QScrollBar *>(object))
           || qobject_cast<const QAbstractSpinBox *>(object)
           || qobject_cast<const QComboBox *>(object);
}

/// The field that `widget` belongs to: itself, or the spin box or combo box whose editor it is.
QWidget *fieldOf(QWidget *widget)
{
    if (isValueField(widget))
        return widget;
    QWidget *parent = widget->parentWidget();
    return parent && !widget->isWindow() && isValueField(parent) ? parent : nullptr;
}

/// Whether `widget` lies in the viewport of a scroll area that can take the wheel.
bool insideScrollArea(const QWidget *widget)
{
    for (const QWidget *up = widget->parentWidget(); up && !up->isWindow();
         up = up->parentWidget()) {
        if (const auto *area = qobject_cast<const QAbstractScrollArea *>(up))
            return area->viewport()->isAncestorOf(widget);
    }
    return false;
}

class ScrollWheelGuard final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Polish && isValueField(watched)) {
            auto *field = static_cast<QWidget *>(watched);
            if (field->focusPolicy() == Qt::WheelFocus)
                field->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        if (event->type() != QEvent::Wheel || !watched->isWidgetType())
            return false;
        QWidget *field = fieldOf(static_cast<QWidget *>(watched));
        if (!field || field->hasFocus() || !insideScrollArea(field))
            return false;
        // Not taken here: the application hands the wheel on to the parents, up to the scroll
        // area.
        event->ignore();
        return true;
    }
};

}  // namespace

void keepWheelForScrolling()
{
    // One guard per application object; it goes with the application.
    static QPointer<QObject> installed;
    QCoreApplication *application = QCoreApplication::instance();
    if (!application || installed)
        return;
    installed = new ScrollWheelGuard(application);
    application->installEventFilter(installed);
}

}  // namespace Quarvex::UI
