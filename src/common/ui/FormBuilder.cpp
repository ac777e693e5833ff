/*
 * Creates the controls, passing each through named(), and lays them out in rows. The row helpers
 * expect a layout that already sits on a widget: parentWidget() is null until then, and the new
 * controls would start without a parent.
 */
#include "common/ui/FormBuilder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

namespace Quarvex::UI::Form {

QLabel *label(const QString &text, const char *name, QWidget *parent)
{
    return named(new QLabel(text, parent), name);
}

QPushButton *button(const QString &text, const char *name, QWidget *parent, const QString &toolTip)
{
    auto *b = named(new QPushButton(text, parent), name);
    if (!toolTip.isEmpty())
        b->setToolTip(toolTip);
    return b;
}

QCheckBox *checkBox(const QString &text, const char *name, QWidget *parent)
{
    return named(new QCheckBox(text, parent), name);
}

QRadioButton *radioButton(const QString &text, const char *name, QWidget *parent)
{
    return named(new QRadioButton(text, parent), name);
}

QComboBox *comboBox(const char *name, QWidget *parent, std::initializer_list<const char *> items)
{
    auto *combo = named(new QComboBox(parent), name);
    for (const char *item : items)
        combo->addItem(QString::fromUtf8(item));
    return combo;
}

QSpinBox *spinBox(const char *name, int minimum, int maximum, QWidget *parent)
{
    auto *box = named(new QSpinBox(parent), name);
    box->setRange(minimum, maximum);
    return box;
}

QSpinBox *addSpinRow(QGridLayout *grid, int row, const QString &caption, const char *captionName,
                     const char *spinName, int minimum, int maximum, int span)
{
    QWidget *parent = grid->parentWidget();
    grid->addWidget(label(caption, captionName, parent), row, 0);
    QSpinBox *box = spinBox(spinName, minimum, maximum, parent);
    // A span of 3 covers columns 1 to 3; column 0 stays the caption's.
    grid->addWidget(box, row, 1, 1, span);
    return box;
}

namespace {

// Shared by addRow and rowWidget. `parent` must be the widget the layout is installed on, since a
// layout can only manage children of that widget.
void fillRow(QHBoxLayout *layout, QWidget *parent, std::initializer_list<QWidget *> widgets)
{
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget *widget : widgets) {
        if (!widget) {
            layout->addStretch(1);
            continue;
        }
        // Widgets built without a parent, or under another one, move to the row's widget.
        widget->setParent(parent);
        layout->addWidget(widget);
    }
}

}  // namespace

QHBoxLayout *addRow(QBoxLayout *into, std::initializer_list<QWidget *> widgets)
{
    auto *layout = new QHBoxLayout;
    // Joined to `into` before it is filled, so that the row already has a parent when its widgets
    // are added.
    into->addLayout(layout);
    fillRow(layout, into->parentWidget(), widgets);
    return layout;
}

QWidget *rowWidget(QWidget *parent, std::initializer_list<QWidget *> widgets)
{
    // The holder becomes the widgets' parent and still has to be placed by the caller.
    auto *holder = new QWidget(parent);
    fillRow(new QHBoxLayout(holder), holder, widgets);
    return holder;
}

// Does not go through fillRow: the layout's margins are left as they are, and a null in `between`
// is no stretch here.
RunRow addRunRow(QBoxLayout *into, const QString &text, const char *buttonName,
                 const char *progressName, std::initializer_list<QWidget *> between)
{
    auto *layout = new QHBoxLayout;
    into->addLayout(layout);
    QWidget *parent = into->parentWidget();
    RunRow run{button(text, buttonName, parent), named(new QProgressBar(parent), progressName)};
    run.progress->setFormat(QString());
    run.progress->setValue(0);
    layout->addWidget(run.button);
    for (QWidget *widget : between)
        layout->addWidget(widget);
    layout->addWidget(run.progress, 1);
    return run;
}

}  // namespace Quarvex::UI::Form
