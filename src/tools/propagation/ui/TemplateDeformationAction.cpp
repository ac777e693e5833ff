/*
 * Connects the page for choosing, loading and accepting a template to the logic object that does
 * the work. Choosing an entry in the combo box only changes the index and the preview; the load
 * button makes the logic read the template, and the template signal then fills the registration
 * panel and enables the controls that need one. Two signals drive the redraws, one for the list of
 * candidates and one for the loaded template. Settings and dataset changes go to the logic first
 * and then to the panel, which exists only after ui() has run.
 */
#include "tools/propagation/ui/TemplateDeformationAction.h"

#include "common/ui/SettingBinding.h"
#include "common/ui/SignalLink.h"
#include "dataset/DataDescriptor.h"
#include "project/Project.h"
#include "project/ThumbnailLoader.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/ui/ImageRegistrationWidget.h"
#include "tools/propagation/DatasetThumbnail.h"

#include <Quarvex/Qt/QtHelpers.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quarvex {

TemplateDeformationAction::TemplateDeformationAction()
    : ToolAction(TemplateDeformationLogic::identity())
    , m_logic(*this)
{
    setLogic(m_logic);
    m_logic.setPrompts(&m_prompts);
    // The template's files are read behind a progress box over the load button, as the
    // other tools' long work runs.
    m_logic.setRunner([this](const std::function<void(Progress &)> &work) {
        // m_load is looked up when the work starts; it is null while the constructor installs this
        // runner and is set once ui() has built the group.
        QtHelpers::runInBackground(work, m_load, Qt::FramelessWindowHint);
    });
}

TemplateDeformationAction::~TemplateDeformationAction() = default;

QWidget *TemplateDeformationAction::ui(QWidget *parent)
{
    m_page = new QWidget(parent);
    m_page->setObjectName("AnnotationActionTemplateDeformation");
    m_page->setWindowTitle("Form");
    m_page->resize(511, 247);
    m_page->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_prompts.setParent(m_page);
    auto *layout = new QVBoxLayout(m_page);
    layout->setObjectName("verticalLayout");
    // Creates the combo box, the load button and the switches, so it has to come before the
    // bindings and connections below that use them.
    buildTemplateGroup(layout);
    m_apply = new QPushButton("Accept Label Map", m_page);
    m_apply->setObjectName("ButtonApply");
    layout->addWidget(m_apply);
    m_registration = new ImageRegistrationWidget(nullptr, displayAdapter, dataSet);
    // The group is at index 0 and the accept button at 1; inserting at 1 moves the button to 2 and
    // puts the panel between them, so the page reads in working order: choose, register, accept.
    layout->insertWidget(1, m_registration);
    layout->addStretch(1);

    UI::bind(m_showImage, m_logic.showTemplateImage);
    UI::bind(m_showLabels, m_logic.showTemplateLabels);
    QObject::connect(m_load, &QPushButton::clicked, m_page, [this] { m_logic.loadTemplate(); });
    QObject::connect(m_apply, &QPushButton::clicked, m_page, [this] { m_logic.apply(); });
    // The index is stored before the preview is refreshed, because updateThumbnail() asks the
    // logic for the selected template and would otherwise draw the previous one.
    m_templatesBinding
        = UI::bind(m_templates, UI::Field<int>{m_logic.signalTemplatesChanged,
                                               [this] { return m_logic.selectedIndex(); },
                                               [this](int index) {
                                                   m_logic.setSelectedIndex(index);
                                                   updateThumbnail();
                                               }});
    // This object exists to own the loader connection below. Replacing it in another ui() call
    // destroys the old one and its connection with it, and as a member declared after m_logic it
    // is destroyed before the logic that the lambda reads.
    m_thumbnailContext = std::make_unique<QObject>();
    // The loader announces thumbnails by dataset identifier, so the slot redraws only if the
    // identifier is that of the chosen template. The queued connection runs it from the event loop
    // of the context object's thread, not inside the loader's emit.
    if (thumbnailLoader)
        QObject::connect(
            thumbnailLoader, &ThumbnailLoader::thumbnailLoaded, m_thumbnailContext.get(),
            [this](const QString &, const QString &id) {
                const DataDescriptor *chosen = m_logic.selectedTemplate();
                if (active && chosen && chosen->identifier() == id)
                    updateThumbnail();
            },
            Qt::QueuedConnection);
    UI::follow(m_page, m_logic.signalTemplatesChanged, [this] { showTemplates(); });
    UI::follow(m_page, m_logic.signalTemplateChanged, [this] { showTemplate(); });
    // Initial fill, as the signals cover only later changes. It comes after the binding and the
    // panel are created, since both methods use them without a null check.
    showTemplates();
    showTemplate();
    return m_page;
}

void TemplateDeformationAction::buildTemplateGroup(QVBoxLayout *layout)
{
    auto *group = new QGroupBox("Template Selection", m_page);
    group->setObjectName("LabelSelectorGroup");
    group->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *form = new QFormLayout(group);
    form->setObjectName("formLayout");
    m_available = new QLabel("Available Templates", group);
    m_available->setObjectName("LabelAvailableTemplates");
    m_templates = new QComboBox(group);
    m_templates->setObjectName("comboBoxTemplate");
    form->addRow(m_available, m_templates);
    // Shares the form with the combo box row; showTemplates() shows one or the other depending on
    // whether there are candidates.
    m_noTemplate = new QLabel("<b>No available template</b><br>Please segment at least one other "
                              "image to select it as a template",
                              group);
    m_noTemplate->setObjectName("LabelNoTemplate");
    m_noTemplate->setAlignment(Qt::AlignCenter);
    m_noTemplate->setWordWrap(true);
    form->addRow(m_noTemplate);
    m_preview = new QLabel(group);
    m_preview->setObjectName("TemplatePreview");
    m_preview->setAlignment(Qt::AlignCenter);
    form->addRow(m_preview);
    m_load = new QPushButton("Load Template", group);
    m_load->setObjectName("ButtonLoadTemplate");
    form->addRow(m_load);
    m_current = new QLabel("Current Template", group);
    m_current->setObjectName("LabelCurrentTemplate");
    // Hidden until showTemplate() finds a loaded template to name.
    m_current->hide();
    form->addRow(m_current);
    auto *switches = new QHBoxLayout;
    switches->setObjectName("horizontalLayout");
    m_showImage = new QCheckBox("Show Template Image", group);
    m_showImage->setObjectName("ShowTemplateImage");
    m_showLabels = new QCheckBox("Show Template Labels", group);
    m_showLabels->setObjectName("ShowTemplateLabels");
    switches->addWidget(m_showImage);
    switches->addWidget(m_showLabels);
    form->addRow(switches);
    layout->addWidget(group);
}

// Logic and panel read the same settings block, so their keys must not clash. The panel is skipped
// while ui() has not created it.
void TemplateDeformationAction::configure(const Properties *p)
{
    m_logic.configure(p);
    if (m_registration)
        m_registration->configure(p);
}

// Counterpart of configure(): both parts write into the same block, and without a page only the
// logic's values are written.
void TemplateDeformationAction::configuration(Properties *p) const
{
    m_logic.configuration(p);
    if (m_registration)
        m_registration->configuration(p);
}

// The logic handles the new dataset first; the panel then gets it as its fixed side, if it exists.
void TemplateDeformationAction::dataSetChanged()
{
    m_logic.dataSetChanged();
    if (m_registration)
        m_registration->setFixed(dataSet);
}

void TemplateDeformationAction::showTemplates()
{
    if (!m_page)
        return;
    // Emptying and refilling a combo box changes its current index several times, so this goes
    // through the binding that links the index to the logic. Items are added in the order of
    // templates(), which lets an index stand for the same record on both sides.
    m_templatesBinding->reshape([this] {
        m_templates->clear();
        for (DataDescriptor *record : m_logic.templates())
            m_templates->addItem(record->name());
    });
    // With an empty list the label, the combo box and the load button's use are switched off and
    // the hint appears; with one or more records it is the reverse.
    const bool any = !m_logic.templates().empty();
    m_available->setVisible(any);
    m_templates->setVisible(any);
    m_noTemplate->setVisible(!any);
    m_load->setEnabled(any);
    updateThumbnail();
}

// Brings the page in line with the loaded template, which is not the same as the one chosen in the
// combo box: choosing another entry leaves this record as it is until a load.
void TemplateDeformationAction::showTemplate()
{
    if (!m_page)
        return;
    const DataDescriptor *loaded = m_logic.templateRecord();
    m_current->setVisible(loaded);
    if (loaded)
        m_current->setText(
            QStringLiteral("<b>Current Template</b>&nbsp;&nbsp;&nbsp;%1").arg(loaded->name()));
    // Both sides of the registration are set before the button state is updated at the end, so the
    // panel already holds the current images by then.
    m_registration->setFixed(dataSet);
    m_registration->setMoving(m_logic.templateImage(), m_logic.templateLabelMap());
    // Without a loaded template there is nothing to display or accept, so one flag governs both
    // switches, the accept button and the panel's buttons.
    const bool enabled = loaded != nullptr;
    m_showImage->setEnabled(enabled);
    m_showLabels->setEnabled(enabled);
    m_apply->setEnabled(enabled);
    m_registration->updateButtonState(enabled);
}

// Runs on a new choice, on a refilled list and when the loader reports the chosen template's
// thumbnail, so a picture that arrives late still reaches the label.
void TemplateDeformationAction::updateThumbnail()
{
    const DataDescriptor *chosen = m_logic.selectedTemplate();
    if (!chosen || !project)
        return;
    m_preview->setPixmap(QPixmap::fromImage(
        datasetThumbnail(thumbnailLoader, *project, *chosen, m_preview->width() - 10)));
}

namespace {
/// Offered in the main window's annotation page after the related-data tool.
const AnnotationActionHelpers::ProvideTool<TemplateDeformationAction>
    g_templateDeformation(TemplateDeformationLogic::identity());
}  // namespace

}  // namespace Quarvex
