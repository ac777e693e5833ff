/*
 * Builds the page on which the user picks a segmentation model, decides for each listed project
 * label what is assigned to it, and starts the run. The state lives in the logic object: the
 * widgets write their changes into it, and its signals make the show methods redraw the page from
 * it. The page is built first, then bound to the logic, then shown once by direct calls. A change
 * of the rows rebuilds the whole mapping grid, while a changed selection only makes the existing
 * row boxes read their values again.
 */
#include "ml/ui/TotalSegmentatorAction.h"

#include "common/ui/InfoBoxes.h"
#include "common/ui/SettingBinding.h"
#include "common/ui/SignalLink.h"
#include "common/ui/UiHelpers.h"
#include "project/Project.h"
#include "tools/framework/AnnotationActionHelpers.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace Quarvex {

// The logic is a member built from a reference to this action, so while its constructor runs only
// the base classes and the members declared before it are ready.
TotalSegmentatorAction::TotalSegmentatorAction()
    : ToolAction(TotalSegmentatorLogic::identity())
    , m_logic(*this)
{
    setLogic(m_logic);
}

TotalSegmentatorAction::~TotalSegmentatorAction() = default;

QWidget *TotalSegmentatorAction::ui(QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName("AnnotationActionTotalSegmentator");
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(buildModelGroup(page));
    // Set by buildMappingGroup() through reference parameters. They stay local because nothing
    // after the connections below needs them.
    QPushButton *ignoreAll = nullptr;
    QPushButton *autoFill = nullptr;
    layout->addWidget(buildMappingGroup(page, ignoreAll, autoFill));

    m_runButton = new QPushButton("Run", page);
    m_runButton->setObjectName("runButton");
    // Stays off until showState() asks the mappings whether a run is possible.
    m_runButton->setEnabled(false);
    layout->addWidget(m_runButton);
    layout->addStretch(1);

    // Ties the box to the logic both ways by index: a state change sets the shown entry, a choice
    // goes to selectModel(). It needs the box from buildModelGroup() and has to exist before
    // showModels(), which refills the box through it.
    m_modelBinding = UI::bind(m_modelComboBox,
                              UI::Field<int>{m_logic.signalStateChanged,
                                             [this] { return m_logic.currentModel(); },
                                             [this](int index) { m_logic.selectModel(index); }});
    QObject::connect(m_acknowledgmentButton, &QPushButton::clicked, page,
                     [this] { showAcknowledgments(); });
    QObject::connect(ignoreAll, &QPushButton::clicked, page,
                     [this] { m_logic.mappings().ignoreAll(); });
    QObject::connect(autoFill, &QPushButton::clicked, page,
                     [this] { m_logic.mappings().autoFill(); });
    QObject::connect(m_runButton, &QPushButton::clicked, page,
                     [this, parent] { runModel(parent); });

    UI::follow(page, m_logic.signalModelsChanged, [this] { showModels(); });
    UI::follow(page, m_logic.signalStateChanged, [this] { showState(); });
    UI::follow(page, m_logic.mappings().signalRowsChanged, [this] { showMappings(); });
    // The logic tells which row changed, but the number is dropped: m_selectionShown is the one
    // signal that the boxes of all rows are bound to.
    UI::follow(page, m_logic.mappings().signalSelectionChanged,
               [this](std::size_t) { m_selectionShown.emitSignal(); });
    // The first display is made by hand, after the bindings and connections are in place.
    showModels();
    showMappings();
    showState();
    return page;
}

QGroupBox *TotalSegmentatorAction::buildModelGroup(QWidget *page)
{
    m_modelGroupBox = new QGroupBox("Model", page);
    m_modelGroupBox->setObjectName("modelGroupBox");
    m_modelGroupBox->setContentsMargins(11, 11, 11, 11);
    auto *modelLayout = new QVBoxLayout(m_modelGroupBox);
    modelLayout->setContentsMargins(11, 11, 11, 11);
    auto *modelRow = new QHBoxLayout();
    m_modelComboBox = new QComboBox(m_modelGroupBox);
    m_modelComboBox->setObjectName("modelComboBox");
    m_modelComboBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_acknowledgmentButton = new QPushButton(m_modelGroupBox);
    m_acknowledgmentButton->setObjectName("acknowledgmentButton");
    m_acknowledgmentButton->setIcon(QtHelpers::generateMultiSizeIcon("InfoIcon.png"));
    m_acknowledgmentButton->setToolTip("Model information");
    m_acknowledgmentButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    m_acknowledgmentButton->setEnabled(false);
    modelRow->addWidget(m_modelComboBox);
    modelRow->addWidget(m_acknowledgmentButton);
    modelLayout->addLayout(modelRow);
    m_errorLabel = new QLabel(m_modelGroupBox);
    m_errorLabel->setObjectName("errorLabel");
    m_errorLabel->setStyleSheet("color: red");
    m_errorLabel->setWordWrap(true);
    // A hidden label takes no room in the layout, so the group grows only when showState() has an
    // error to display.
    m_errorLabel->hide();
    modelLayout->addWidget(m_errorLabel);
    return m_modelGroupBox;
}

// Creates both buttons as children of the group and passes them back unconnected; ui() gives them
// their actions.
QGroupBox *TotalSegmentatorAction::buildMappingGroup(QWidget *page, QPushButton *&ignoreAll,
                                                     QPushButton *&autoFill)
{
    m_mappingGroupBox = new QGroupBox("Mapping", page);
    m_mappingGroupBox->setObjectName("mappingGroupBox");
    m_mappingGroupBox->setContentsMargins(11, 11, 11, 11);
    auto *mappingLayout = new QVBoxLayout(m_mappingGroupBox);
    mappingLayout->setContentsMargins(11, 11, 11, 11);
    mappingLayout->setSpacing(7);
    auto *buttons = new QHBoxLayout();
    ignoreAll = new QPushButton("Ignore All", m_mappingGroupBox);
    ignoreAll->setObjectName("ignoreAllButton");
    autoFill = new QPushButton("Auto-fill Labels", m_mappingGroupBox);
    autoFill->setObjectName("autoFillButton");
    buttons->addWidget(ignoreAll);
    buttons->addWidget(autoFill);
    mappingLayout->addLayout(buttons);
    m_mappingScrollArea = new QScrollArea(m_mappingGroupBox);
    m_mappingScrollArea->setObjectName("mappingScrollArea");
    // Lets the grid widget follow the width of the view, up to the maximum that showMappings()
    // sets on it.
    m_mappingScrollArea->setWidgetResizable(true);
    mappingLayout->addWidget(m_mappingScrollArea);
    return m_mappingGroupBox;
}

void TotalSegmentatorAction::showModels()
{
    // clear() and the first addItem() move the current index, to -1 and then to 0, which is no
    // choice of the user. The refill therefore goes through the binding. The entries must keep the
    // order of offeredModels(), because selectModel() gets only an index.
    m_modelBinding->reshape([this] {
        m_modelComboBox->clear();
        for (const auto &model : m_logic.offeredModels())
            m_modelComboBox->addItem(QString::fromStdString(model.name),
                                     QString::fromStdString(model.recordJson));
    });
}

// Reads every value afresh from the logic instead of tracking what changed, so it can be called at
// any time once the page is built. An empty error text hides the label, and the model box is
// locked while a model is loading.
void TotalSegmentatorAction::showState()
{
    const std::string &error = m_logic.errorMessage();
    m_errorLabel->setText(QString::fromStdString(error));
    m_errorLabel->setVisible(!error.empty());
    m_mappingGroupBox->setEnabled(m_logic.mappingEnabled());
    m_modelComboBox->setEnabled(!m_logic.isLoading());
    // Bound to the loaded model only: a released model's credits are never read.
    m_acknowledgmentButton->setEnabled(m_logic.acknowledgments() != nullptr);
    m_runButton->setEnabled(m_logic.mappings().runEnabled());
}

void TotalSegmentatorAction::showMappings()
{
    // These pointers do not own the boxes. Setting a new widget on the scroll area below deletes
    // the old one with its boxes, so the list is emptied first.
    m_rowBoxes.clear();
    if (!m_logic.hasModel() || !project) {
        // The rows of a released model go with it.
        m_mappingScrollArea->setWidget(new QWidget());
        return;
    }
    auto *grid = new QGridLayout();
    const auto &layers = project->pixelwiseLayers();
    const auto &rows = m_logic.mappings().rows();
    const QPixmap arrow
        = QtHelpers::generateMultiSizeIcon("ArrowLeft.png").pixmap(16, 16, QIcon::Normal);
    // r counts grid rows, headers included, while next walks once through all mapping rows. With
    // layer indices 0, 0, 1 the headers land in grid rows 0 and 3 and the mapping rows in 1, 2 and
    // 4. The rows must be sorted by layer index, since next never goes back and a row out of order
    // would keep itself and those behind it from being shown. A layer without rows still gets its
    // header.
    int r = 0;
    std::size_t next = 0;
    for (std::size_t l = 0; l < m_logic.mappings().layers().size(); ++l) {
        auto *header = new QLabel(QString::fromStdString(m_logic.mappings().layers()[l]));
        header->setAlignment(Qt::AlignHCenter);
        header->setStyleSheet("font-weight: bold");
        grid->addWidget(header, r++, 0, 1, 5);
        for (; next < rows.size() && rows[next].layerIndex == int(l); ++next, ++r) {
            // Stays all zeros if the project has no such layer or the layer has no type with this
            // value. The bounds check is needed because the layer names come from the mappings and
            // the types from the project, which are two separate lists.
            Eigen::Vector4d color = Eigen::Vector4d::Zero();
            if (l < layers.size())
                for (const auto &type : layers[l]->types())
                    if (type.value == rows[next].labelValue)
                        color = type.color;
            addMappingRow(grid, r, next, QtHelpers::convertToQColor(color), arrow);
        }
    }
    auto *content = new QWidget();
    content->setObjectName("mappingGrid");
    // The labels, boxes and buttons were created without a parent; installing the layout makes
    // them children of this widget, so they are deleted together with it.
    content->setLayout(grid);
    content->setMaximumWidth(450);
    content->setAutoFillBackground(false);
    m_mappingScrollArea->setWidget(content);
    // Show the rows without a scroll bar while they fit a reasonable height.
    const int frame = 2 * m_mappingScrollArea->frameWidth();
    // With a frame width of 1, content 300 high gives a minimum height of 302, while content 600
    // high is held at 420 and scrolls.
    m_mappingScrollArea->setMinimumHeight(std::min(content->sizeHint().height() + frame, 420));
}

// The callbacks keep the index and not the row reference, and look the row up on each call. An
// index is good only for the current set of rows, which is why a change of the rows rebuilds the
// grid.
void TotalSegmentatorAction::addMappingRow(QGridLayout *grid, int r, std::size_t index,
                                           const QColor &color, const QPixmap &arrow)
{
    const auto &row = m_logic.mappings().rows()[index];
    auto *swatch = new QLabel();
    swatch->setPixmap(UI::generateColorIcon(QSize(16, 16), color));
    auto *name = new QLabel(QString::fromStdString(row.labelName));
    name->setWordWrap(true);
    name->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    auto *arrowLabel = new QLabel("<-");
    arrowLabel->setPixmap(arrow);
    auto *box = new QComboBox();
    // "Ignore" takes index 0, so label n of labelNames(), counted from 0, sits at n + 1: with
    // "liver" and "spleen" a selection of 2 means "spleen". The selection in the mappings uses the
    // same numbering, because the binding passes the box index through unchanged.
    box->addItem("Ignore");
    for (const std::string &label : m_logic.labelNames())
        box->addItem(QString::fromStdString(label));
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A row shows its entry of the mappings; the logic announces which row changed, and every
    // row shows its entry again (unchanged rows stay as they are).
    UI::bind(box,
             UI::Field<int>{m_selectionShown,
                            [this, index] { return m_logic.mappings().rows()[index].selection; },
                            [this, index](int selection) {
                                m_logic.mappings().setSelection(index, selection);
                            }});
    auto *fill = new QToolButton();
    fill->setIcon(QtHelpers::generateMultiSizeIcon("AutoFill.png"));
    fill->setToolTip("Auto-fill label matching based on names");
    fill->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    // Fills this row alone, unlike the button above the grid. The button is also the context of
    // the connection, so the connection ends when the row is deleted.
    QObject::connect(fill, &QToolButton::clicked, fill,
                     [this, index] { m_logic.mappings().autoFillRow(index); });
    grid->addWidget(swatch, r, 0);
    grid->addWidget(name, r, 1);
    grid->addWidget(arrowLabel, r, 2);
    grid->addWidget(box, r, 3);
    grid->addWidget(fill, r, 4);
    // Rows are added in ascending index order, so the position in this list equals the index of
    // the mapping row.
    m_rowBoxes.push_back(box);
}

// Turns the credits into JSON text and parses that again, as the message box takes a JSON value.
// If there are no credits, no text or no valid JSON, it returns without showing anything.
void TotalSegmentatorAction::showAcknowledgments()
{
    const Properties *credits = m_logic.acknowledgments();
    if (!credits)
        return;
    const std::string text = PropertiesIO::saveToString(*credits, PropertiesIO::JSON);
    if (text.empty())
        return;
    // The last argument turns exceptions off: a syntax error gives a discarded value, which is
    // tested next.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded())
        return;
    UI::acknowledgmentsMessageBox(json, m_modelGroupBox, true)->show();
}

// The logic prepares the run and calls back with the work to do; the lambda only decides how it is
// run, here behind a frameless window over the parent. Errors come back as text in the outcome and
// are shown after the call has returned; an empty text shows nothing.
void TotalSegmentatorAction::runModel(QWidget *parent)
{
    const TotalSegmentatorLogic::RunOutcome outcome
        = m_logic.runModel([parent](const std::function<void(Progress &)> &work) {
              QtHelpers::runInBackground(work, parent, Qt::FramelessWindowHint);
          });
    if (!outcome.error.empty())
        UI::showError("Run Segmentation", QString::fromStdString(outcome.error), nullptr);
}

// Registers the action under the same identity that its constructor gives to the base class. This
// happens during static initialization, before any page exists.
static const AnnotationActionHelpers::ProvideTool<TotalSegmentatorAction>
    g_totalSegmentator(TotalSegmentatorLogic::identity());

}  // namespace Quarvex
