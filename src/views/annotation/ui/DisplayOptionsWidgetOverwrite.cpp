/*
 * Wraps the widget creator of each options overlay found in the view's display, so that the 2D
 * option widgets it builds carry a different preset button. The constructor saves each creator and
 * installs a lambda that calls the saved one and swaps the button. A click leads to
 * showPresetDialog, which hands a preset with the widget's window and level to the AnnotationView.
 * The destructor puts the saved creators back. The lambdas capture this object by pointer, so it
 * must still exist when such a button is clicked.
 */
#include "views/annotation/ui/DisplayOptionsWidgetOverwrite.h"

#include "common/ui/UiHelpers.h"
#include "dataset/DataSet.h"
#include "views/annotation/ui/AnnotationView.h"

#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/Modality.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Qt/DisplayOptions2dWidget.h>
#include <Quarvex/Views/Display.h>

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quarvex {

DisplayOptionsWidgetOverwrite::DisplayOptionsWidgetOverwrite(AnnotationView &view)
    : m_view(view)
{
    // Covers the overlays present at this moment; one added to a view later keeps its own creator.
    for (const auto &v : m_view.display().views())
        for (const auto &overlay : v->overlays()) {
            auto *options = dynamic_cast<GUI::InteractiveViewOptionsOverlay *>(overlay.get());
            if (!options)
                continue;
            // Saved before the replacement, because the lambda finds the creator to call in this
            // map. The keys are borrowed pointers and keep no overlay alive.
            m_originalCreators[options] = options->displayOptionsWidgetCreator();
            options->setDisplayOptionsWidgetCreator(
                [this, options](Data *data, GUI::View &shown) -> std::unique_ptr<QWidget> {
                    const auto it = m_originalCreators.find(options);
                    if (it == m_originalCreators.end() || !it->second)
                        return nullptr;
                    std::unique_ptr<QWidget> widget = it->second(data, shown);
                    // Widgets of another type, and 2D widgets without a preset button, are handed
                    // on unchanged.
                    auto *options2d = dynamic_cast<DisplayOptions2dWidget *>(widget.get());
                    if (!options2d || !options2d->_getAddPresetButton())
                        return widget;
                    auto *add = new QPushButton(QObject::tr("Add"));
                    add->setObjectName("AddPreset");
                    // The button is the context of the connection and the widget is held weakly,
                    // so a click that comes after the widget's deletion does nothing.
                    QPointer<DisplayOptions2dWidget> target(options2d);
                    QObject::connect(add, &QPushButton::clicked, add, [this, target] {
                        if (target)
                            showPresetDialog(*target);
                    });
                    UI::replaceWidget(options2d->_getAddPresetButton(),
                                      add);  // the old button goes
                    return widget;
                });
        }
}

DisplayOptionsWidgetOverwrite::~DisplayOptionsWidgetOverwrite()
{
    // Walks the overlays that exist now instead of the saved map, whose keys may point to overlays
    // deleted since. A stale key is only compared, not dereferenced.
    for (const auto &v : m_view.display().views())
        for (const auto &overlay : v->overlays()) {
            auto *options = dynamic_cast<GUI::InteractiveViewOptionsOverlay *>(overlay.get());
            const auto it = m_originalCreators.find(options);
            if (options && it != m_originalCreators.end())
                options->setDisplayOptionsWidgetCreator(it->second);
        }
}

void DisplayOptionsWidgetOverwrite::showPresetDialog(DisplayOptions2dWidget &widget)
{
    const DataSet *dataSet = m_view.dataSet();
    const Modality modality
        = dataSet && dataSet->image() ? dataSet->image()->modality() : Modality(0);
    QString name = QString::fromStdString(modalityString(modality));
    if (name.isEmpty())
        name = "Unknown";

    QDialog dialog;
    dialog.setWindowTitle(QObject::tr("Enter Preset Name"));
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QObject::tr("Enter a name to identify this preset"), &dialog));
    auto *edit = new QLineEdit(&dialog);
    layout->addWidget(edit);
    auto *forAll
        = new QCheckBox(QObject::tr("Use for all datasets with %1 modality").arg(name), &dialog);
    forAll->setChecked(true);
    layout->addWidget(forAll);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);

    // exec() runs a nested event loop in which the widget can be deleted. After it returns, only
    // the guarded pointer may be used, not the reference passed in.
    QPointer<DisplayOptions2dWidget> target(&widget);
    if (dialog.exec() != QDialog::Accepted || !target || !target->displayOptions())
        return;
    const DisplayOptions2d &options = *target->displayOptions();
    WindowingPreset preset;
    preset.name = edit->text().toStdString();
    preset.window = options.window();
    preset.level = options.level();
    m_view.addWindowingPreset(preset, forAll->isChecked());
}

}  // namespace Quarvex
