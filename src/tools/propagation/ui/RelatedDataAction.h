#pragma once

#include "tools/framework/ui/ToolAction.h"
#include "tools/propagation/RelatedDataLogic.h"
#include "tools/propagation/ui/ToolMessageBoxes.h"

class QLabel;
class QListWidget;
class QPushButton;
class QWidget;

namespace Quarvex {

class ImageRegistrationWidget;
namespace UI {
class SettingBinding;
}

/// The "Related Data" tool's action: its page (the list of related datasets, the selected one's
/// thumbnail, the registration panel that aligns the related image, "Copy Related Labels")
/// bound to the tool's logic (RelatedDataLogic). A second click on the selected entry clears
/// the selection. Offered in the main window only.
class RelatedDataAction : public ToolAction
{
public:
    RelatedDataAction();
    ~RelatedDataAction() override;

    QWidget *ui(QWidget *parent) override;

    RelatedDataLogic &relatedLogic() { return m_logic; }
    QWidget *page() const { return m_page; }
    QLabel *noRelatedDataLabel() const { return m_noData; }

private:
    void showEntries();
    void showState();
    void updateImageLabel();

    RelatedDataLogic m_logic;
    ToolMessageBoxes m_prompts;
    QWidget *m_page = nullptr;
    QListWidget *m_list = nullptr;
    UI::SettingBinding *m_listBinding = nullptr;  ///< the list's row and the chosen entry
    QLabel *m_noData = nullptr;
    QLabel *m_thumbnail = nullptr;
    ImageRegistrationWidget *m_registration = nullptr;
    QPushButton *m_copy = nullptr;
};

}  // namespace Quarvex
