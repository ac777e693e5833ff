#pragma once

#include <QBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QString>

#include <initializer_list>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QWidget;

/// One-liners for the rows that recur on pages and forms built in code. Every control gets an
/// object name: that is how tests and style sheets find it. Ownership goes to Qt parents; the
/// helpers take the parent from the layout they add to. GUI thread.
namespace Quarvex::UI::Form {

/// Sets the object name and hands the widget back.
template <class W> W *named(W *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

/// A titled box and its layout.
template <class Layout> struct Group
{
    QGroupBox *box;
    Layout *layout;
};

/// A titled box named `name`, laid out by a new `Layout`, appended to `into` (whose widget
/// becomes the box's parent).
template <class Layout = QVBoxLayout>
Group<Layout> addGroup(QBoxLayout *into, const QString &title, const char *name)
{
    auto *box = named(new QGroupBox(title, into->parentWidget()), name);
    auto *layout = new Layout(box);
    into->addWidget(box);
    return {box, layout};
}

QLabel *label(const QString &text, const char *name, QWidget *parent);
QPushButton *button(const QString &text, const char *name, QWidget *parent,
                    const QString &toolTip = {});
QCheckBox *checkBox(const QString &text, const char *name, QWidget *parent);
QRadioButton *radioButton(const QString &text, const char *name, QWidget *parent);
/// A combo box holding `items` in their order.
QComboBox *comboBox(const char *name, QWidget *parent, std::initializer_list<const char *> items);
QSpinBox *spinBox(const char *name, int minimum, int maximum, QWidget *parent);

/// A caption in column 0 of `row` and a spin box beside it, spanning `span` columns.
QSpinBox *addSpinRow(QGridLayout *grid, int row, const QString &caption, const char *captionName,
                     const char *spinName, int minimum, int maximum, int span = 1);

/// A row of widgets without margins appended to `into`; a null entry stands for a stretch.
QHBoxLayout *addRow(QBoxLayout *into, std::initializer_list<QWidget *> widgets);
/// The same row in a widget of its own (for a grid cell, or to show and hide as one).
QWidget *rowWidget(QWidget *parent, std::initializer_list<QWidget *> widgets);

/// A button that starts a run and the bar that shows its progress, side by side with `between`
/// in the middle; the bar takes the room left, starts empty and shows no text.
struct RunRow
{
    QPushButton *button;
    QProgressBar *progress;
};
RunRow addRunRow(QBoxLayout *into, const QString &text, const char *buttonName,
                 const char *progressName, std::initializer_list<QWidget *> between = {});

}  // namespace Quarvex::UI::Form
