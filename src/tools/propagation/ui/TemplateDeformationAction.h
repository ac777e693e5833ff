#pragma once

#include "tools/framework/ui/ToolAction.h"
#include "tools/propagation/TemplateDeformationLogic.h"
#include "tools/propagation/ui/ToolMessageBoxes.h"

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QObject;
class QPushButton;
class QWidget;
class QVBoxLayout;

namespace Quarvex {

namespace UI {
class SettingBinding;
}

class ImageRegistrationWidget;

/// The "Template Deformation" tool's action: its page (the template list with the chosen
/// template's picture, "Load Template", the two display switches, the registration panel and
/// "Accept Label Map") bound to the tool's logic (TemplateDeformationLogic). The registration
/// panel's settings are kept in the tool's settings block. Offered in the main window only.
class TemplateDeformationAction : public ToolAction
{
public:
    TemplateDeformationAction();
    ~TemplateDeformationAction() override;

    QWidget *ui(QWidget *parent) override;
    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;
    void dataSetChanged() override;

    TemplateDeformationLogic &templateLogic() { return m_logic; }
    QWidget *page() const { return m_page; }
    QLabel *noTemplateLabel() const { return m_noTemplate; }

private:
    /// The choice of a template, its preview, loading and display switches.
    void buildTemplateGroup(QVBoxLayout *layout);
    void showTemplates();
    void showTemplate();
    void updateThumbnail();

    TemplateDeformationLogic m_logic;
    ToolMessageBoxes m_prompts;
    std::unique_ptr<QObject> m_thumbnailContext;
    QWidget *m_page = nullptr;
    QLabel *m_available = nullptr;
    QComboBox *m_templates = nullptr;
    UI::SettingBinding *m_templatesBinding = nullptr;
    QLabel *m_noTemplate = nullptr;
    QLabel *m_preview = nullptr;
    QPushButton *m_load = nullptr;
    QLabel *m_current = nullptr;
    QCheckBox *m_showImage = nullptr;
    QCheckBox *m_showLabels = nullptr;
    ImageRegistrationWidget *m_registration = nullptr;
    QPushButton *m_apply = nullptr;
};

}  // namespace Quarvex
