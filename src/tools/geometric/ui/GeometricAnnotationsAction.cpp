/*
 * Builds the tool's page and ties its widgets to the logic, which holds the state they show. ui()
 * creates the widgets, binds them to settings, connects the user's actions to the tool, then
 * follows the tool's signals to show controls, expand the list and set the cursor. The build
 * methods must run first, because the bindings and connections use the widget pointers they fill.
 * The cursor is an application-wide override, so a flag records whether one is held and has to be
 * given back.
 */
#include "tools/geometric/ui/GeometricAnnotationsAction.h"

#include "common/WorkerWait.h"
#include "common/ui/FormBuilder.h"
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

namespace Form = UI::Form;

namespace {

/// Draws the type swatches at the view's icon size: a picture in the decoration role is
/// otherwise drawn at its own size, and the 48-pixel swatches made the type rows three lines
/// tall.
class SwatchDelegate final : public QStyledItemDelegate
{
public:
    // The view is also the Qt parent: setItemDelegate takes no ownership, so the view deletes the
    // delegate as its child, and m_view stays valid while the delegate is in use.
    explicit SwatchDelegate(QAbstractItemView *view)
        : QStyledItemDelegate(view)
        , m_view(view)
    {
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        // The base class fills the option from the index, including the picture's own size, so the
        // icon size must be set after it. Items without a picture keep what the base class set.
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
    // The base class is constructed before m_logic exists, so the logic is handed over here rather
    // than through the base constructor.
    setLogic(m_logic);
}

GeometricAnnotationsAction::~GeometricAnnotationsAction()
{
    // An override left in place would outlast the tool and show over the whole application.
    setCursor(std::nullopt);
}

QWidget *GeometricAnnotationsAction::ui(QWidget *parent)
{
    GeometricAnnotationsTool &tool = m_logic.tool();
    m_page = new QWidget(parent);
    m_page->setObjectName("GeometricAnnotationsAction");
    auto *layout = new QVBoxLayout(m_page);
    layout->setObjectName("verticalLayout_2");
    buildListGroup(layout);
    buildKindGroups(layout);
    bindSettings();

    QObject::connect(m_addAtIntersection, &QPushButton::clicked, this,
                     [this] { m_logic.tool().addAtIntersection(); });
    QObject::connect(m_annotations, &QTreeView::customContextMenuRequested, this,
                     [this](const QPoint &pos) {
                         // The menu is built for each request, so it matches the selection of that
                         // moment. exec() blocks until the menu closes, and the pointer deletes it
                         // afterwards. The position is relative to the viewport of the scroll
                         // area, not to the view, hence the mapping through viewport().
                         const std::unique_ptr<QMenu> menu = contextMenu();
                         menu->exec(m_annotations->viewport()->mapToGlobal(pos));
                     });
    QObject::connect(m_annotations, &QTreeView::activated, this,
                     [this](const QModelIndex &index) { m_logic.tool().list().activated(index); });
    QObject::connect(m_clear, &QPushButton::clicked, this, [this] { askToClear(); });

    UI::follow(m_page, tool.signalActiveTypeChanged, [this] { showActiveKind(); });
    UI::follow(m_page, tool.signalCursor,
               [this](std::optional<GeometricAnnotationsTool::Cursor> c) { setCursor(c); });
    // Decided anew for each dataset shown, since one may be a single slice and the next not.
    UI::follow(m_page, m_logic.signalDataSetShown,
               [this] { m_addAtIntersection->setVisible(!m_logic.tool().singleSlice()); });
    UI::follow(m_page, m_logic.signalActivated, [this] {
        showActiveKind();
        m_annotations->expandAll();
    });
    UI::follow(m_page, m_logic.signalDeactivated, [this] { setCursor(std::nullopt); });
    // Opens the branch that holds the new annotation; in a collapsed one the row would stay
    // hidden.
    UI::follow(m_page, tool.list().signalAnnotationRowAdded,
               [this](const QModelIndex &row) { m_annotations->expand(row.parent()); });
    // Space switches the tool's mouse input off: the page shows it by taking no clicks either.
    UI::follow(m_page, tool.signalInteractionEnabled, [this](bool on) { m_page->setEnabled(on); });
    // The signals followed above tell of later changes; the present state is applied once by hand,
    // here and in the next call.
    m_page->setEnabled(tool.interactionEnabled());
    showActiveKind();
    return m_page;
}

void GeometricAnnotationsAction::buildListGroup(QVBoxLayout *layout)
{
    GeometricAnnotationsTool &tool = m_logic.tool();
    auto list = Form::addGroup(layout, "Annotations", "groupBox");
    m_annotations = Form::named(new QTreeView(list.box), "AnnotationsView");
    m_annotations->setContextMenuPolicy(Qt::CustomContextMenu);
    m_annotations->setRootIsDecorated(true);
    m_annotations->header()->setVisible(false);
    m_annotations->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_annotations->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The type swatches at the height of a line of text.
    const int swatch = m_annotations->fontMetrics().height();
    m_annotations->setIconSize(QSize(swatch, swatch));
    m_annotations->setItemDelegate(new SwatchDelegate(m_annotations));
    // The order matters: setModel installs a selection model of its own, which the list's then
    // replaces. As the list owns both model and selection, a selection made in the view is the one
    // the tool works on.
    m_annotations->setModel(&tool.list().model());
    m_annotations->setSelectionModel(&tool.list().selection());
    list.layout->addWidget(m_annotations);
    m_clear = Form::button("Clear Annotations", "Clear", list.box);
    list.layout->addWidget(m_clear);
    m_autoFocus
        = Form::checkBox("Center Views on Selected Annotation", "AutoFocusAnnotation", list.box);
    list.layout->addWidget(m_autoFocus);
    // The list takes the height the kind's controls leave.
    layout->setStretchFactor(list.box, 1);
}

namespace {

/// A caption and a size adjuster from 1 to 49 beside it.
IntAdjusterWidget *addSizeRow(QVBoxLayout *into, const QString &text, const char *name)
{
    // The layout's parent widget is the group box, which thereby becomes the parent of the label
    // and the adjuster.
    QWidget *box = into->parentWidget();
    auto *adjuster = Form::named(new IntAdjusterWidget(box), name);
    adjuster->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The range is in place before bindSettings connects the stored size to the adjuster.
    adjuster->setRange(1, 49);
    adjuster->setSingleStep(1);
    Form::addRow(into, {new QLabel(text, box), adjuster});
    return adjuster;
}

}  // namespace

void GeometricAnnotationsAction::buildKindGroups(QVBoxLayout *layout)
{
    auto landmarks = Form::addGroup(layout, "Landmarks", "GroupBoxLandmarks");
    m_landmarksBox = landmarks.box;
    m_addLandmark = Form::button("&Add Landmark", "AddLandmark", m_landmarksBox, "Press A");
    // A toggle whose checked state is bound to the add mode in bindSettings, so no click handler
    // is connected for it. The add buttons for boxes and lines work the same way.
    m_addLandmark->setCheckable(true);
    landmarks.layout->addWidget(m_addLandmark);
    m_addAtIntersection = Form::button("Add Landmark at Views Intersection", "AddAtIntersection",
                                       m_landmarksBox, "Alt + A");
    landmarks.layout->addWidget(m_addAtIntersection);
    m_pointSize = addSizeRow(landmarks.layout, "Point Size", "PointSizeSlider");
    m_showNames = Form::checkBox("Show Names", "ShowNamesCheckBox", m_landmarksBox);
    landmarks.layout->addWidget(m_showNames);

    auto boxes = Form::addGroup(layout, "Bounding Boxes", "GroupBoxBoundingBoxes");
    m_boxesBox = boxes.box;
    m_addBox = Form::button("Add Bounding Box", "AddBoundingBox", m_boxesBox);
    m_addBox->setCheckable(true);
    boxes.layout->addWidget(m_addBox);

    auto lines = Form::addGroup(layout, "Line Measurements", "GroupBoxLines");
    m_linesBox = lines.box;
    m_addLine = Form::button("Add Line Measurement", "AddLineMeasurement", m_linesBox);
    m_addLine->setCheckable(true);
    lines.layout->addWidget(m_addLine);
    m_lineSize = addSizeRow(lines.layout, "Size", "LinePointSizeSlider");
    m_showLineNames = Form::checkBox("Show Names", "ShowLineNamesCheckBox", m_linesBox);
    m_showLineLengths = Form::checkBox("Show Length", "ShowLineLengthCeckBox", m_linesBox);
    Form::addRow(lines.layout, {m_showLineNames, m_showLineLengths});
}

void GeometricAnnotationsAction::bindSettings()
{
    // The add modes, the list's centring and the display settings are the tool's settings.
    GeometricAnnotationsTool &tool = m_logic.tool();
    UI::bind(m_addLandmark, tool.addingLandmark);
    UI::bind(m_addBox, tool.addingBox);
    UI::bind(m_addLine, tool.addingLine);
    UI::bind(m_autoFocus, m_logic.focusOnSelection);
    // The adjuster's change signal, setter and getter are passed explicitly, which the bindings of
    // the check boxes and buttons do without. Both size rows share this helper.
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
}

void GeometricAnnotationsAction::showActiveKind()
{
    // The group boxes are null until ui() has built the page.
    if (!m_page)
        return;
    // With a bounding box type active, the landmark and line tests fail and only the middle box
    // stays visible. An empty kind passes all three tests.
    const std::optional<GeometricAnnotationKind> kind = m_logic.tool().activeKind();
    // Without a layer every kind's controls stay, so the page never goes blank.
    m_landmarksBox->setVisible(!kind || *kind == GeometricAnnotationKind::Landmark);
    m_boxesBox->setVisible(!kind || *kind == GeometricAnnotationKind::BoundingBox);
    m_linesBox->setVisible(!kind || *kind == GeometricAnnotationKind::LineMeasurement);
}

std::unique_ptr<QMenu> GeometricAnnotationsAction::contextMenu()
{
    auto menu = std::make_unique<QMenu>();
    // Qt menus hide the tooltips of their actions by default, so the key hint below would not
    // appear.
    menu->setToolTipsVisible(true);
    QAction *remove = menu->addAction("Delete");
    remove->setToolTip("Press Del");
    QObject::connect(remove, &QAction::triggered, this,
                     [this] { m_logic.tool().removeSelected(); });
    // The choices are indices into the model's list of types. When there are none, the submenu is
    // left out instead of being shown empty.
    const std::vector<std::size_t> choices = m_logic.tool().list().changeTypeChoices();
    if (!choices.empty()) {
        QMenu *change = menu->addMenu("Change Type");
        // Read once and copied into each action, so a type change applies to the annotations
        // selected when the menu was built. "Delete" instead uses the selection at the time it is
        // triggered.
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
    // Without a dataset or a layer there is nothing to clear, so the question is not asked.
    if (!dataSet || !m_logic.tool().layer())
        return;
    // The layer is cleared once answered: a server's changes wait until then.
    const QuestionMidOperation asking;
    // Only Yes clears. Closing the box counts as another answer and leaves the annotations alone.
    // NoButton as the last argument leaves the choice of the default button to Qt.
    if (QMessageBox::question(m_clear, "Clear", "Clear all annotations from this frame?",
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
        == QMessageBox::Yes)
        m_logic.tool().list().clearFrame();
}

void GeometricAnnotationsAction::setCursor(std::optional<GeometricAnnotationsTool::Cursor> cursor)
{
    // Qt keeps override cursors on a stack, so the one held is taken off before another is set and
    // this tool adds at most one entry. A pointing hand, then a closed hand, then no cursor gives
    // set, restore and set, restore: the stack ends as it began. The flag prevents restoring an
    // override that someone else set.
    if (m_overrideCursor) {
        QApplication::restoreOverrideCursor();
        m_overrideCursor = false;
    }
    if (!cursor)
        return;
    // A cursor other than the two hands becomes the arrow.
    const Qt::CursorShape shape
        = *cursor == GeometricAnnotationsTool::Cursor::ClosedHand     ? Qt::ClosedHandCursor
          : *cursor == GeometricAnnotationsTool::Cursor::PointingHand ? Qt::PointingHandCursor
                                                                      : Qt::ArrowCursor;
    QApplication::setOverrideCursor(shape);
    m_overrideCursor = true;
}

namespace {
// Nothing here refers to this object by name: constructing it during static initialisation is what
// ties the action class to the tool's identity.
const AnnotationActionHelpers::ProvideTool<GeometricAnnotationsAction>
    g_geometric(GeometricAnnotationsLogic::identity());
}  // namespace

}  // namespace Quarvex
