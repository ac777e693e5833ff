/*
 * Assembles the titled boxes that tool pages share: each function adds a group to the given
 * layout, puts one settings widget inside it and returns that widget for further wiring.
 */
#include "tools/framework/ui/ToolForm.h"

#include "common/ui/FormBuilder.h"
#include "common/ui/UiHelpers.h"

namespace Quarvex::ToolForm {

// The selector is created with the group box as its parent, so the box deletes it; callers get a
// non-owning pointer that is valid only as long as the page keeps the box.
LabelSelector *addLabelGroup(QBoxLayout *into,
                             AnnotationActionSharedState::LabelMapSettings &labels,
                             Flags<LabelSelector::SelectorOption> options, const QString &title,
                             const char *name)
{
    auto group = UI::Form::addGroup(into, title, name);
    UI::styleGroupBoxForTable(group.box);
    auto *selector = new LabelSelector(labels, options, group.box);
    selector->setObjectName("LabelSelector");
    group.layout->addWidget(selector);
    UI::adjustStyleOfTableWithinGroupBox(selector, true);
    return selector;
}

LabelSelector *addLabelGroup(QBoxLayout *into,
                             AnnotationActionSharedState::LabelMapSettings &labels, int options,
                             const QString &title, const char *name)
{
    return addLabelGroup(into, labels, Flags<LabelSelector::SelectorOption>::fromInt(options),
                         title, name);
}

BrushSettingsWidget *addBrushGroup(QBoxLayout *into,
                                   AnnotationActionSharedState::BrushSettings &brush, int controls,
                                   const QString &title, const char *name, int spacing)
{
    auto group = UI::Form::addGroup(into, title, name);
    // Zero is a real spacing and is applied; any negative value leaves the layout's own spacing
    // untouched.
    if (spacing >= 0)
        group.layout->setSpacing(spacing);
    auto *settings = new BrushSettingsWidget(
        brush, Flags<BrushSettingsWidget::SettingsOption>::fromInt(controls), group.box);
    group.layout->addWidget(settings);
    return settings;
}

}  // namespace Quarvex::ToolForm
