#include "tools/geometric/ui/GeometricAnnotationsAction.h"

#include "common/ui/SettingBinding.h"
#include "common/ui/SignalLink.h"
#include "dataset/DataSet.h"
#include "tools/framework/AnnotationActionHelpers.h"

#include <Quarvex/Qt/IntAdjusterWidget.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

namespace Quarvex {

namespace {

/// Draws the type swatches at the view's icon size: a picture in the decoration role is
/// otherwise drawn at its own size, and the 48-pixel swatches made the type rows three lines
/// tall.
class SwatchDelegate final : public QStyledItemDelegate
{
public:
    explicit SwatchDelegate(QAbstractItemView *view)
        : QStyledItemDelegate(view)
        , m_view(view)
    {
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (option->features & QStyleOptionViewItem::HasDecoration)
            option->decorationSize = m_view->iconSize();
    }

private:
    QAbstractItemView *m_view;
};

}  // namespace

GeometricAnnotationsAction::GeometricAnnotationsAction()
    : ToolAction(GeometricAnnotationsLogic::identity())
    , m_logic(*this)
{
    setLogic(m_logic);
}

GeometricAnnotationsAction::~GeometricAnnotationsAction()
{
    setCursor(std::nullopt);
}

QWidget *GeometricAnnotationsAction::ui(QWidget *parent)
{
    GeometricAnnotationsTool &tool = m_logic.tool();
    m_page = new QWidget(parent);
    m_page->setObjectName("GeometricAnnotationsAction");
    auto *layout = new QVBoxLayout(m_page);
    layout->setObjectName("verticalLayout_2");

    auto *listBox = new QGroupBox("Annotations", m_page);
    listBox->setObjectName("groupBox");
    auto *listLayout = new QVBoxLayout(listBox);
    m_annotations = new QTreeView(listBox);
    m_annotations->setObjectName("AnnotationsView");
    m_annotations->setContextMenuPolicy(Qt::CustomContextMenu);
    m_annotations->setRootIsDecorated(true);
    m_annotations->header()->setVisible(false);
    m_annotations->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_annotations->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The type swatches at the height of a line of text.
    const int swatch = m_annotations->fontMetrics().height();
    m_annotations->setIconSize(QSize(swatch, swatch));
    m_annotations->setItemDelegate(new SwatchDelegate(m_annotations));
    m_annotations->setModel(&tool.list().model());
    m_annotations->setSelectionModel(&tool.list().selection());
    listLayout->addWidget(m_annotations);
    m_clear = new QPushButton("Clear Annotations", listBox);
    m_clear->setObjectName("Clear");
    listLayout->addWidget(m_clear);
    m_autoFocus = new QCheckBox("Center Views on Selected Annotation", listBox);
    m_autoFocus->setObjectName("AutoFocusAnnotation");
    listLayout->addWidget(m_autoFocus);
    // The list takes the height the kind's controls leave.
    layout->addWidget(listBox, 1);

    const auto sizeRow
        = [](QWidget *box, QVBoxLayout *into, const QString &text, const char *name) {
              auto *row = new QHBoxLayout;
              row->addWidget(new QLabel(text, box));
              auto *adjuster = new IntAdjusterWidget(box);
              adjuster->setObjectName(name);
              adjuster->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
              adjuster->setRange(1, 49);
              adjuster->setSingleStep(1);
              row->addWidget(adjuster);
              into->addLayout(row);
              return adjuster;
          };

    m_landmarksBox = new QGroupBox("Landmarks", m_page);
    m_landmarksBox->setObjectName("GroupBoxLandmarks");
    auto *landmarkLayout = new QVBoxLayout(m_landmarksBox);
    m_addLandmark = new QPushButton("&Add Landmark", m_landmarksBox);
    m_addLandmark->setObjectName("AddLandmark");
    m_addLandmark->setCheckable(true);
    m_addLandmark->setToolTip("Press A");
    landmarkLayout->addWidget(m_addLandmark);
    m_addAtIntersection = new QPushButton("Add Landmark at Views Intersection", m_landmarksBox);
    m_addAtIntersection->setObjectName("AddAtIntersection");
    m_addAtIntersection->setToolTip("Alt + A");
    landmarkLayout->addWidget(m_addAtIntersection);
    m_pointSize = sizeRow(m_landmarksBox, landmarkLayout, "Point Size", "PointSizeSlider");
    m_showNames = new QCheckBox("Show Names", m_landmarksBox);
    m_showNames->setObjectName("ShowNamesCheckBox");
    landmarkLayout->addWidget(m_showNames);
    layout->addWidget(m_landmarksBox);

    m_boxesBox = new QGroupBox("Bounding Boxes", m_page);
    m_boxesBox->setObjectName("GroupBoxBoundingBoxes");
    auto *boxLayout = new QVBoxLayout(m_boxesBox);
    m_addBox = new QPushButton("Add Bounding Box", m_boxesBox);
    m_addBox->setObjectName("AddBoundingBox");
    m_addBox->setCheckable(true);
    boxLayout->addWidget(m_addBox);
    layout->addWidget(m_boxesBox);

    m_linesBox = new QGroupBox("Line Measurements", m_page);
    m_linesBox->setObjectName("GroupBoxLines");
    auto *lineLayout = new QVBoxLayout(m_linesBox);
    m_addLine = new QPushButton("Add Line Measurement", m_linesBox);
    m_addLine->setObjectName("AddLineMeasurement");
    m_addLine->setCheckable(true);
    lineLayout->addWidget(m_addLine);
    m_lineSize = sizeRow(m_linesBox, lineLayout, "Size", "LinePointSizeSlider");
    auto *flags = new QHBoxLayout;
    m_showLineNames = new QCheckBox("Show Names", m_linesBox);
    m_showLineNames->setObjectName("ShowLineNamesCheckBox");
    m_showLineLengths = new QCheckBox("Show Length", m_linesBox);
    m_showLineLengths->setObjectName("ShowLineLengthCeckBox");
    flags->addWidget(m_showLineNames);
    flags->addWidget(m_showLineLengths);
    lineLayout->addLayout(flags);
    layout->addWidget(m_linesBox);

    // The add modes, the list's centring and the display settings are the tool's settings.
    UI::bind(m_addLandmark, tool.addingLandmark);
    UI::bind(m_addBox, tool.addingBox);
    UI::bind(m_addLine, tool.addingLine);
    UI::bind(m_autoFocus, m_logic.focusOnSelection);
    const auto bindSize = [](IntAdjusterWidget *adjuster, Parameter<int> &size) {
        UI::bind(
            adjuster, size, &IntAdjusterWidget::valueChanged,
            [](IntAdjusterWidget *a, int v) { a->setValue(v); },
            [](IntAdjusterWidget *a) { return a->value(); });
    };
    bindSize(m_pointSize, m_logic.pointSize);
    UI::bind(m_showNames, m_logic.showNames);
    bindSize(m_lineSize, m_logic.lineSize);
    UI::bind(m_showLineNames, m_logic.showLineNames);
    UI::bind(m_showLineLengths, m_logic.showLineLengths);

    QObject::connect(m_addAtIntersection, &QPushButton::clicked, this,
                     [this] { m_logic.tool().addAtIntersection(); });
    QObject::connect(m_annotations, &QTreeView::customContextMenuRequested, this,
                     [this](const QPoint &pos) {
                         const std::unique_ptr<QMenu> menu = contextMenu();
                         menu->exec(m_annotations->viewport()->mapToGlobal(pos));
                     });
    QObject::connect(m_annotations, &QTreeView::activated, this,
                     [this](const QModelIndex &index) { m_logic.tool().list().activated(index); });
    QObject::connect(m_clear, &QPushButton::clicked, this, [this] { askToClear(); });

    UI::follow(m_page, tool.signalActiveTypeChanged, [this] { showActiveKind(); });
    UI::follow(m_page, tool.signalCursor,
               [this](std::optional<GeometricAnnotationsTool::Cursor> c) { setCursor(c); });
    UI::follow(m_page, m_logic.signalDataSetShown,
               [this] { m_addAtIntersection->setVisible(!m_logic.tool().singleSlice()); });
    UI::follow(m_page, m_logic.signalActivated, [this] {
        showActiveKind();
        m_annotations->expandAll();
    });
    UI::follow(m_page, m_logic.signalDeactivated, [this] { setCursor(std::nullopt); });
    UI::follow(m_page, tool.list().signalAnnotationRowAdded,
               [this](const QModelIndex &row) { m_annotations->expand(row.parent()); });
    // Space switches the tool's mouse input off: the page shows it by taking no clicks either.
    UI::follow(m_page, tool.signalInteractionEnabled, [this](bool on) { m_page->setEnabled(on); });
    m_page->setEnabled(tool.interactionEnabled());
    showActiveKind();
    return m_page;
}

void GeometricAnnotationsAction::showActiveKind()
{
    if (!m_page)
        return;
    const std::optional<GeometricAnnotationKind> kind = m_logic.tool().activeKind();
    // Without a layer every kind's controls stay, so the page never goes blank.
    m_landmarksBox->setVisible(!kind || *kind == GeometricAnnotationKind::Landmark);
    m_boxesBox->setVisible(!kind || *kind == GeometricAnnotationKind::BoundingBox);
    m_linesBox->setVisible(!kind || *kind == GeometricAnnotationKind::LineMeasurement);
}

std::unique_ptr<QMenu> GeometricAnnotationsAction::contextMenu()
{
    auto menu = std::make_unique<QMenu>();
    menu->setToolTipsVisible(true);
    QAction *remove = menu->addAction("Delete");
    remove->setToolTip("Press Del");
    QObject::connect(remove, &QAction::triggered, this,
                     [this] { m_logic.tool().removeSelected(); });
    const std::vector<std::size_t> choices = m_logic.tool().list().changeTypeChoices();
    if (!choices.empty()) {
        QMenu *change = menu->addMenu("Change Type");
        const std::vector<unsigned> positions = m_logic.tool().selectedPositions();
        for (std::size_t type : choices) {
            QAction *a = change->addAction(m_logic.tool().list().model().types()[type].name);
            QObject::connect(a, &QAction::triggered, this, [this, type, positions] {
                m_logic.tool().list().changeType(unsigned(type), positions);
            });
        }
    }
    return menu;
}

void GeometricAnnotationsAction::askToClear()
{
    if (!dataSet || !m_logic.tool().layer())
        return;
    if (QMessageBox::question(m_clear, "Clear", "Clear all annotations from this frame?",
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
        == QMessageBox::Yes)
        m_logic.tool().list().clearFrame();
}

void GeometricAnnotationsAction::setCursor(std::optional<GeometricAnnotationsTool::Cursor> cursor)
{
    if (m_overrideCursor) {
        QApplication::restoreOverrideCursor();
        m_overrideCursor = false;
    }
    if (!cursor)
        return;
    const Qt::CursorShape shape
        = *cursor == GeometricAnnotationsTool::Cursor::ClosedHand     ? Qt::ClosedHandCursor
          : *cursor == GeometricAnnotationsTool::Cursor::PointingHand ? Qt::PointingHandCursor
                                                                      : Qt::ArrowCursor;
    QApplication::setOverrideCursor(shape);
    m_overrideCursor = true;
}

namespace {
const AnnotationActionHelpers::ProvideTool<GeometricAnnotationsAction>
    g_geometric(GeometricAnnotationsLogic::identity());
}  // namespace

}  // namespace Quarvex
