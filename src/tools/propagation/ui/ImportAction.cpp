/*
 * Builds the import page and ties it to ImportLogic in both directions. Clicks, menu choices and
 * mapping edits call the logic, while the logic's signals lead back to showSource(), showLayers()
 * and showAnnotations(), which read its state afresh instead of receiving it as arguments. The
 * mapping editor is the one widget that comes and goes: showSource() replaces it whenever the
 * source changes, so handlers test m_mappings when they run. Label maps and geometric annotations
 * are two separate paths, each with its own source button and Apply.
 */
#include "tools/propagation/ui/ImportAction.h"

#include "common/ui/FramedWidgetWithButtons.h"
#include "common/ui/SignalLink.h"
#include "common/ui/UiHelpers.h"
#include "io/LabelMapLoading.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/ui/LabelMappingsWidget.h"
#include "tools/framework/ui/LabelSelector.h"
#include "tools/framework/ui/ToolForm.h"

#include <Quarvex/Qt/QtHelpers.h>

#include <QCheckBox>
#include <QCursor>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace Quarvex {

ImportAction::ImportAction()
    : ToolAction(ImportLogic::identity())
    , m_logic(*this)
{
    // Done in the body because m_prompts is declared after m_logic and is constructed only after
    // it.
    setLogic(m_logic);
    m_logic.setPrompts(&m_prompts);
}

ImportAction::~ImportAction() = default;

// Creates the widgets first, then connects them, then fills them once. The page is the context
// object of the connections, so they end when it is destroyed.
QWidget *ImportAction::ui(QWidget *parent)
{
    m_page = new QWidget(parent);
    m_page->setObjectName("AnnotationActionImportMesh");
    m_page->setWindowTitle("Form");
    m_page->resize(730, 448);
    m_prompts.setParent(m_page);
    auto *layout = new QVBoxLayout(m_page);
    layout->setObjectName("verticalLayout");

    m_labelSelector
        = ToolForm::addLabelGroup(layout, sharedState->labelMap, 3, "Labels", "groupBoxLabels");
    // The selector's parent is taken to be the group box made by addLabelGroup(). The cast is
    // unchecked, so a wrapper widget in between would break it.
    m_labelsGroup = static_cast<QGroupBox *>(m_labelSelector->parentWidget());
    buildLabelMapGroup();
    buildAnnotationsGroup();
    layout->addWidget(m_labelMapBox);
    layout->addWidget(m_annotationsBox);
    layout->addStretch(1);

    QObject::connect(m_selectFile, &QPushButton::clicked, m_page, [this] { chooseFile(); });
    QObject::connect(m_selectLayer, &QPushButton::clicked, m_page, [this] { openLayerMenu(); });
    QObject::connect(m_import, &QPushButton::clicked, m_page, [this] { m_logic.apply(); });
    QObject::connect(m_showPreview, &QCheckBox::toggled, m_page,
                     [this](bool shown) { m_logic.labelMaps().setPreviewShown(shown); });
    QObject::connect(m_selectAnnotationFile, &QPushButton::clicked, m_page,
                     [this] { chooseAnnotationFile(); });
    QObject::connect(m_applyAnnotations, &QPushButton::clicked, m_page,
                     [this] { m_logic.applyImportedAnnotations(); });
    // setModel() in buildAnnotationsGroup() gives the view a new selection model, so this
    // connection has to come after it. Setting another model later would leave the connection on
    // the old selection model.
    QObject::connect(
        m_annotationsView->selectionModel(), &QItemSelectionModel::currentChanged, m_page,
        [this](const QModelIndex &index) { m_logic.annotations().focusAnnotation(index); });
    UI::follow(m_page, m_logic.labelMaps().signalSourceChanged, [this] { showSource(); });
    UI::follow(m_page, m_logic.signalLayersChanged, [this] { showLayers(); });
    UI::follow(m_page, m_logic.annotations().signalAnnotationsChanged,
               [this] { showAnnotations(); });
    // The signals report changes only, and the logic may already hold a source or annotations when
    // the page is built, so the current state is shown once by hand.
    showLayers();
    showSource();
    showAnnotations();
    return m_page;
}

void ImportAction::buildLabelMapGroup()
{
    m_labelMapBox = new QGroupBox("Import Label Map", m_page);
    m_labelMapBox->setObjectName("LabelMapBox");
    auto *labelMapLayout = new QVBoxLayout(m_labelMapBox);
    labelMapLayout->setObjectName("verticalLayout_4");
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName("horizontalLayout");
    m_selectFile = new QPushButton("Import from File...", m_labelMapBox);
    m_selectFile->setObjectName("SelectFile");
    m_selectLayer = new QPushButton("Import from other Layer...", m_labelMapBox);
    m_selectLayer->setObjectName("SelectLayer");
    buttons->addWidget(m_selectFile);
    buttons->addWidget(m_selectLayer);
    labelMapLayout->addLayout(buttons);
    m_mappingsFrame = new FramedWidgetWithButtons(m_labelMapBox);
    m_mappingsFrame->setObjectName("MappingsWidget");
    m_mappingsFrame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_mappingsFrame->setTitle("Assign Labels");
    m_mappingsFrame->setContentsMargins(0, 16, 0, 0);
    // Frame, hint and preview switch start hidden and Apply starts disabled; showSource() reveals
    // them according to the logic's state.
    m_mappingsFrame->hide();
    m_mappingsFrame->addAction("Add Mapping", "IconAdd.png", [this] {
        // Tested at the click, since the button outlives the editors and there may be none at the
        // moment.
        if (m_mappings)
            m_mappings->addMapping();
    });
    m_mappingsFrame->addAction("Automatic Mappings", "ButtonCompute.png", [this] {
        QMenu menu(m_mappingsFrame);
        QAction *match = menu.addAction("Match values (default)");
        // exec() returns null when the menu is dismissed, which matches no action. It also runs
        // events while open, so m_mappings is tested after it and not before.
        if (menu.exec(QCursor::pos()) == match && m_mappings) {
            m_mappings->resetToLabelValueMapping();
            // The reset assignment is handed over explicitly, the same way as an edit by the user.
            m_logic.labelMaps().setMappings(m_mappings->currentMappings());
        }
    });
    labelMapLayout->addWidget(m_mappingsFrame);
    m_noLayer = new QLabel("Please select a Segmentation layer for importing", m_labelMapBox);
    m_noLayer->setObjectName("NoPixelwiseLoadedLabel");
    m_noLayer->setAlignment(Qt::AlignCenter);
    m_noLayer->hide();
    labelMapLayout->addWidget(m_noLayer);
    m_showPreview = new QCheckBox("Show Preview", m_labelMapBox);
    m_showPreview->setObjectName("ShowPreviewCheckBox");
    // Checked before ui() connects the toggled signal, so this initial state is not sent to the
    // logic. The logic's own default has to agree with it.
    m_showPreview->setChecked(true);
    m_showPreview->setContentsMargins(0, 0, 0, 8);
    m_showPreview->hide();
    labelMapLayout->addWidget(m_showPreview);
    m_import = new QPushButton("Apply", m_labelMapBox);
    m_import->setObjectName("ImportButton");
    m_import->setEnabled(false);
    labelMapLayout->addWidget(m_import);
}

void ImportAction::buildAnnotationsGroup()
{
    m_annotationsBox = new QGroupBox("Import Annotations", m_page);
    m_annotationsBox->setObjectName("AnnotationsBox");
    auto *annotationsLayout = new QVBoxLayout(m_annotationsBox);
    annotationsLayout->setObjectName("verticalLayout_2");
    m_selectAnnotationFile = new QPushButton("Import From File...", m_annotationsBox);
    m_selectAnnotationFile->setObjectName("SelectAnnotationFileButton");
    m_annotationsView = new QTreeView(m_annotationsBox);
    m_annotationsView->setObjectName("ImportedAnnotationsView");
    m_annotationsView->header()->hide();
    // The view does not own the model; it stays with the logic, which fills it when a file is
    // selected.
    m_annotationsView->setModel(&m_logic.annotations().annotationsModel());
    m_applyAnnotations = new QPushButton("Apply", m_annotationsBox);
    m_applyAnnotations->setObjectName("ApplyAnnotationsButton");
    m_applyAnnotations->setEnabled(false);
    annotationsLayout->addWidget(m_selectAnnotationFile);
    annotationsLayout->addWidget(m_annotationsView);
    annotationsLayout->addWidget(m_applyAnnotations);
}

void ImportAction::chooseFile()
{
    // Without an active label layer there is nothing to import into, so the file dialog is not
    // even opened.
    if (!m_logic.labelMaps().hasActiveLabelLayer())
        return;
    const QString path = QtHelpers::getOpenFilename(
        m_selectFile, "loadLabel", QObject::tr("Load labels"), IO::labelMapFileFilter());
    // An empty path leaves the current source as it is.
    if (!path.isEmpty())
        m_logic.selectLabelMap(path);
}

void ImportAction::chooseAnnotationFile()
{
    const QString path = QtHelpers::getOpenFilename(m_selectAnnotationFile, "loadAnnotations",
                                                    QObject::tr("Load geometric annotations"),
                                                    AnnotationImport::annotationFileFilter());
    if (!path.isEmpty())
        m_logic.annotations().selectAnnotationFile(path);
}

void ImportAction::openLayerMenu()
{
    QMenu menu(m_selectLayer);
    // Each entry carries its layer's index, because the position in the menu can differ from it:
    // if the entries hold 0 and 2, picking the second one selects layer 2, not 1.
    for (const LabelMapImport::LayerChoice &layer : m_logic.labelMaps().otherLayers())
        menu.addAction(layer.name)->setData(qulonglong(layer.index));
    // The actions belong to the menu on the stack, so the choice has to be used before the menu
    // goes out of scope.
    if (QAction *chosen = menu.exec(QCursor::pos()))
        m_logic.labelMaps().selectLayer(std::size_t(chosen->data().toULongLong()));
}

// Discards the mapping editor and builds a new one for the current source. Nothing of the old
// assignment is carried over.
void ImportAction::showSource()
{
    if (!m_page)
        return;
    if (m_mappings) {
        m_mappings->hide();
        // Deletion waits for the event loop, so a handler of the old editor still on the call
        // stack can finish. Hiding it and clearing the pointer take effect at once, which keeps
        // other handlers from using it meanwhile.
        m_mappings->deleteLater();
        m_mappings = nullptr;
    }
    // The source labels and the active layer index are dereferenced below without another test, so
    // mappingAvailable() has to imply that both exist.
    const bool editable = m_logic.labelMaps().mappingAvailable();
    m_noLayer->setVisible(m_logic.labelMaps().source()
                          && !m_logic.labelMaps().hasActiveLabelLayer());
    m_mappingsFrame->setVisible(editable);
    m_showPreview->setVisible(editable);
    m_import->setEnabled(editable);
    if (!editable)
        return;
    m_mappings = new LabelMappingsWidget(*project, *m_logic.labelMaps().sourceLabels(),
                                         *project->activePixelwiseIndex(), m_mappingsFrame);
    // The style sheet below selects the editor by this name, so the two must change together.
    // Selecting by name also keeps the border off the child widgets.
    m_mappings->setObjectName("mappingWidget");
    m_mappings->setStyleSheet(QStringLiteral("\n\t\t\t\tQWidget#mappingWidget {\n\t\t\t\t\tborder: "
                                             "2px solid %1;\n\t\t\t\t\tborder-top-width: "
                                             "0px;\n\t\t\t\t}\n\t\t\t")
                                  .arg(UI::resolveStyleSheetVariable("darkerGrey")));
    // Reset before the connection is made, so this first assignment does not travel back to the
    // logic through it.
    m_mappings->resetToLabelValueMapping();
    // The handler reads the current editor, not the sender: a late signal from a replaced one
    // delivers the new editor's mappings, or nothing when there is none.
    QObject::connect(m_mappings, &LabelMappingsWidget::mappingsChanged, m_mappingsFrame, [this] {
        if (m_mappings)
            m_logic.labelMaps().setMappings(m_mappings->currentMappings());
    });
    m_mappingsFrame->setWidget(m_mappings);
}

void ImportAction::showLayers()
{
    // The logic can signal before ui() has created the widgets; the other two refresh methods
    // begin with the same test.
    if (!m_page)
        return;
    m_labelsGroup->setVisible(m_logic.labelMaps().hasActiveLabelLayer());
    m_labelMapBox->setVisible(m_logic.labelMaps().hasActiveLabelLayer());
    m_selectLayer->setVisible(m_logic.labelMaps().offersOtherLayers());
    m_annotationsBox->setVisible(m_logic.annotations().hasActiveAnnotationLayer());
}

void ImportAction::showAnnotations()
{
    if (!m_page)
        return;
    // Rows that enter a tree view start collapsed, so the tree is expanded again after each
    // change.
    m_annotationsView->expandAll();
    m_applyAnnotations->setEnabled(m_logic.annotations().canApplyAnnotations());
}

namespace {
// Nothing refers to this constant by name. Its construction during static initialization is what
// passes the action type and its identity to the framework.
const AnnotationActionHelpers::ProvideTool<ImportAction> g_import(ImportLogic::identity());
}  // namespace

}  // namespace Quarvex
