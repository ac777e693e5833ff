#include "tools/geometric/ui/GeometricAnnotationsAction.h"

#include "common/ui/SettingBinding.h"
#include "dataset/DataSet.h"
#include "project/Project.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Qt/IntAdjusterWidget.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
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

GeometricAnnotationsAction::GeometricAnnotationsAction() = default;

GeometricAnnotationsAction::~GeometricAnnotationsAction()
{
    setCursor(std::nullopt);
}

bool GeometricAnnotationsAction::isProjectCompatible() const
{
    return project && !project->geometricAnnotationLayers().empty();
}

bool GeometricAnnotationsAction::isProjectCompatible(const Flags<ProjectType> &types, bool) const
{
    return types.testFlag(ProjectType::GeometricAnnotations);
}

bool GeometricAnnotationsAction::areActiveLayersCompatible() const
{
    return project && project->geometricAnnotations() != nullptr;
}

QIcon GeometricAnnotationsAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("GeometricAnnotationsAction.png",
                                            {"LandmarksAction.png"});
}

QWidget *GeometricAnnotationsAction::ui(QWidget *parent)
{
    // The panel sets the shared state before it asks for the page.
    PointSettings &landmarks = sharedState->landmarks;
    AnnotationActionSharedState::LineSettings &lines = sharedState->lines;
    m_tool = std::make_unique<GeometricAnnotationsTool>(landmarks, lines);
    m_tool->setDisplay(displayAdapter);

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
    m_annotations->setModel(&m_tool->model());
    m_annotations->setSelectionModel(&m_tool->selection());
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
        = [](QWidget *box, QVBoxLayout *into, const QString &text, const char *name, double value) {
              auto *row = new QHBoxLayout;
              row->addWidget(new QLabel(text, box));
              auto *adjuster = new IntAdjusterWidget(box);
              adjuster->setObjectName(name);
              adjuster->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
              adjuster->setRange(1, 49);
              adjuster->setSingleStep(1);
              adjuster->setValue(int(value));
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
    m_pointSize
        = sizeRow(m_landmarksBox, landmarkLayout, "Point Size", "PointSizeSlider", landmarks.size);
    m_showNames = new QCheckBox("Show Names", m_landmarksBox);
    m_showNames->setObjectName("ShowNamesCheckBox");
    m_showNames->setChecked(landmarks.showNames);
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
    m_lineSize = sizeRow(m_linesBox, lineLayout, "Size", "LinePointSizeSlider", lines.size);
    auto *flags = new QHBoxLayout;
    m_showLineNames = new QCheckBox("Show Names", m_linesBox);
    m_showLineNames->setObjectName("ShowLineNamesCheckBox");
    m_showLineNames->setChecked(lines.showNames);
    m_showLineLengths = new QCheckBox("Show Length", m_linesBox);
    m_showLineLengths->setObjectName("ShowLineLengthCeckBox");
    m_showLineLengths->setChecked(lines.showLengths);
    flags->addWidget(m_showLineNames);
    flags->addWidget(m_showLineLengths);
    lineLayout->addLayout(flags);
    layout->addWidget(m_linesBox);

    // The add modes and the list's centring are the tool's settings.
    UI::bind(m_addLandmark, m_tool->addingLandmark);
    UI::bind(m_addBox, m_tool->addingBox);
    UI::bind(m_addLine, m_tool->addingLine);
    UI::bind(m_autoFocus, m_tool->focusOnSelection);

    QObject::connect(m_addAtIntersection, &QPushButton::clicked, this,
                     [this] { m_tool->addAtIntersection(); });
    QObject::connect(m_annotations, &QTreeView::customContextMenuRequested, this,
                     [this](const QPoint &pos) {
                         const std::unique_ptr<QMenu> menu = contextMenu();
                         menu->exec(m_annotations->viewport()->mapToGlobal(pos));
                     });
    QObject::connect(m_annotations, &QTreeView::activated, this,
                     [this](const QModelIndex &index) { m_tool->activated(index); });
    QObject::connect(m_clear, &QPushButton::clicked, this, [this] { askToClear(); });

    // The display settings are the panel's, shared with the renderers.
    QObject::connect(m_pointSize, &IntAdjusterWidget::valueChanged, this,
                     [this, &landmarks](int v) {
                         landmarks.size = v;
                         displayAdapter.update();
                     });
    QObject::connect(m_showNames, &QCheckBox::toggled, this, [this, &landmarks](bool on) {
        landmarks.showNames = on;
        displayAdapter.update();
    });
    QObject::connect(m_lineSize, &IntAdjusterWidget::valueChanged, this, [this, &lines](int v) {
        lines.size = v;
        m_tool->lineSettingsChanged();
        displayAdapter.update();
    });
    QObject::connect(m_showLineNames, &QCheckBox::toggled, this, [this, &lines](bool on) {
        lines.showNames = on;
        m_tool->lineSettingsChanged();
        displayAdapter.update();
    });
    QObject::connect(m_showLineLengths, &QCheckBox::toggled, this, [this, &lines](bool on) {
        lines.showLengths = on;
        m_tool->lineSettingsChanged();
        displayAdapter.update();
    });

    m_tool->signalActiveTypeChanged.connect(this, [this] { showActiveKind(); });
    m_tool->signalCursor.connect(
        this, [this](std::optional<GeometricAnnotationsTool::Cursor> c) { setCursor(c); });
    showActiveKind();
    return m_page;
}

void GeometricAnnotationsAction::configure(const Properties *p)
{
    if (!p || !m_page)
        return;
    bool flag = true;
    if (p->param("focusOnSelection", flag))
        m_autoFocus->setChecked(flag);
    int size = 0;
    if (p->param("pointSize", size))
        m_pointSize->setValue(size);
    if (p->param("showNames", flag))
        m_showNames->setChecked(flag);
}

void GeometricAnnotationsAction::configuration(Properties *p) const
{
    if (!p || !m_page)
        return;
    p->setParam("focusOnSelection", m_autoFocus->isChecked());
    p->setParam("pointSize", m_pointSize->value());
    p->setParam("showNames", m_showNames->isChecked());
}

void GeometricAnnotationsAction::dataSetChanged()
{
    if (!m_tool)
        return;
    m_tool->setDisplay(displayAdapter);
    m_tool->setDataSet(dataSet);
    if (dataSet && m_addAtIntersection)
        m_addAtIntersection->setVisible(!m_tool->singleSlice());
}

void GeometricAnnotationsAction::activate()
{
    if (!m_tool)
        return;
    m_tool->setDisplay(displayAdapter);
    m_tool->setDataSet(dataSet);
    m_tool->activate();
    showActiveKind();
    m_annotations->expandAll();
}

void GeometricAnnotationsAction::deactivate()
{
    if (!m_tool)
        return;
    m_tool->deactivate();
    setCursor(std::nullopt);
}

bool GeometricAnnotationsAction::inputEvent(QEvent *event)
{
    if (!m_tool || !event
        || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return false;
    const auto *k = static_cast<QKeyEvent *>(event);
    return m_tool->key({event->type() == QEvent::KeyPress, k->isAutoRepeat(), k->key(),
                        int(k->nativeScanCode()), k->modifiers()});
}

void GeometricAnnotationsAction::showActiveKind()
{
    if (!m_page)
        return;
    const std::optional<GeometricAnnotationKind> kind = m_tool->activeKind();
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
    QObject::connect(remove, &QAction::triggered, this, [this] { m_tool->removeSelected(); });
    const std::vector<std::size_t> choices = m_tool->changeTypeChoices();
    if (!choices.empty()) {
        QMenu *change = menu->addMenu("Change Type");
        const std::vector<unsigned> positions = m_tool->selectedPositions();
        for (std::size_t type : choices) {
            QAction *a = change->addAction(m_tool->model().types()[type].name);
            QObject::connect(a, &QAction::triggered, this, [this, type, positions] {
                m_tool->changeType(unsigned(type), positions);
            });
        }
    }
    return menu;
}

void GeometricAnnotationsAction::askToClear()
{
    if (!dataSet || !m_tool->layer())
        return;
    if (QMessageBox::question(m_clear, "Clear", "Clear all annotations from this frame?",
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
        == QMessageBox::Yes)
        m_tool->clearFrame();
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
// The tool joins the panel's registry when its library loads; it exists in both modes.
const bool g_registered = [] {
    AnnotationActionHelpers::registerAction(
        [](bool) { return std::make_unique<GeometricAnnotationsAction>(); }, 20);
    return true;
}();
}  // namespace

}  // namespace Quarvex
