#pragma once

#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/BrushSettingsWidget.h"
#include "tools/framework/ui/LabelSelector.h"

#include <QString>

class QBoxLayout;

/// The groups that recur on tool pages, one line each. GUI thread.
namespace Quarvex::ToolForm {

/// The "Active Label" group: a box named `name` holding a label selector of the panel's label
/// maps, appended to `into`; the selector blends into the box.
LabelSelector *addLabelGroup(QBoxLayout *into,
                             AnnotationActionSharedState::LabelMapSettings &labels,
                             Flags<LabelSelector::SelectorOption> options,
                             const QString &title = QStringLiteral("Active Label"),
                             const char *name = "LabelSelectorGroup");
/// As above with the options given as their sum.
LabelSelector *addLabelGroup(QBoxLayout *into,
                             AnnotationActionSharedState::LabelMapSettings &labels, int options,
                             const QString &title = QStringLiteral("Active Label"),
                             const char *name = "LabelSelectorGroup");

/// The "Brush Options" group: a box named `name` holding the panel's brush settings with the
/// given controls, appended to `into`; `spacing` between its rows (-1: the style's).
BrushSettingsWidget *addBrushGroup(QBoxLayout *into,
                                   AnnotationActionSharedState::BrushSettings &brush, int controls,
                                   const QString &title = QStringLiteral("Brush Options"),
                                   const char *name = "BrushGroup", int spacing = 9);

}  // namespace Quarvex::ToolForm
