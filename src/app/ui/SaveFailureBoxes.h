#pragma once

#include "app/ProjectSaving.h"

class QWidget;

namespace Quarvex::Vindra {

/// The save-failure questions as message boxes without parent ("Could not save": Discard,
/// Export, Retry) and a save dialog on the window for the export. Windows that save datasets
/// (the main view, the host plug-in's panels) answer their project's failure callback with it.
class SaveFailureBoxes final : public SaveFailureQuestions
{
public:
    explicit SaveFailureBoxes(QWidget *window);

    Choice askAfterSaveFailure(const std::string &message) override;
    std::optional<std::string> chooseExportFile() override;

private:
    QWidget *m_window;
};

}  // namespace Quarvex::Vindra
