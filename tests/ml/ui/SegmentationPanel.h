#pragma once

// The scene of SegmentationScene.h opened in the annotation page's tool panel, with the tools the
// application registers at start-up: how a user reaches the automatic segmentation tool.

#include "../SegmentationScene.h"
#include "VindraResources.h"
#include "app/BuiltinTools.h"
#include "ml/ui/TotalSegmentatorAction.h"
#include "support/Controls.h"
#include "support/EventLoop.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/ToolChooser.h"

#include <QComboBox>

namespace Quarvex::Testing {

struct SegmentationPanel
{
    static constexpr const char *kTool = "Automatic CT Segmentation";

    SegmentationScene s;
    std::unique_ptr<AnnotationPanel> panel;

    ~SegmentationPanel()
    {
        if (panel)
            panel->dataUnloaded();
        panel.reset();
        AnnotationActionHelpers::clearRegisteredActions();
    }

    /// Registers the tools as start-up does and opens the panel on the dataset.
    void open()
    {
        Resources::init();
        AnnotationActionHelpers::clearRegisteredActions();
        Vindra::registerBuiltinTools();
        panel = std::make_unique<AnnotationPanel>(*s.project, DisplayWidgetMultiAdapter(), nullptr,
                                                  false, false, nullptr);
        panel->dataLoaded(*s.dataSet);
    }
    bool offered(const QString &text) const
    {
        QComboBox *chooser = control<QComboBox>(*panel, "ToolChooser");
        for (int i = 0; i < chooser->count(); ++i)
            if (chooser->itemText(i) == text)
                return true;
        return false;
    }
    /// Chooses the tool in the chooser, as the user does, and waits for its first model load.
    TotalSegmentatorAction *choose()
    {
        QComboBox *chooser = control<QComboBox>(*panel, "ToolChooser");
        for (int i = 0; i < chooser->count(); ++i)
            if (chooser->itemText(i) == kTool)
                chooser->setCurrentIndex(i);
        for (const auto &entry : panel->controller().actions())
            if (entry.text == kTool) {
                auto *action = dynamic_cast<TotalSegmentatorAction *>(entry.action.get());
                processEventsUntil(
                    [this] { return control<QComboBox>(*panel, "modelComboBox")->isEnabled(); });
                return action;
            }
        return nullptr;
    }
};

}  // namespace Quarvex::Testing
