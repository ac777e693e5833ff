/*
 * Shows one row per label value with a box to choose its replacement, and passes the choices to
 * ReplaceValuesLogic, which holds the table and does the replacing. The page starts with an empty
 * container; showRows() fills it anew each time the logic reports changed rows. A choice goes
 * straight into the logic's table, and the button then applies the table as a whole.
 */
#include "tools/labelmap/ui/ReplaceValuesAction.h"

#include "common/ui/SignalLink.h"
#include "common/ui/UiHelpers.h"
#include "project/Project.h"
#include "tools/framework/AnnotationActionHelpers.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace Quarvex {

namespace {

// Stands in for the colour of the first row and of the first entry in each box, whose own colours
// are not used.
const QColor kGrey(150, 150, 150);

QIcon swatch(const QColor &color)
{
    return QIcon(UI::generateColorIcon(QSize(16, 16), color));
}

}  // namespace

void GreyDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                         const QModelIndex &index) const
{
    // The option is const, so the colour is changed in a copy. Every entry gets an explicit text
    // colour: grey for the one at m_row, white for the others.
    QStyleOptionViewItem o(option);
    o.palette.setColor(QPalette::All, QPalette::Text,
                       index.row() == m_row ? QColor(Qt::gray) : QColor(Qt::white));
    QStyledItemDelegate::paint(painter, o, index);
}

ReplaceValuesAction::ReplaceValuesAction()
    : ToolAction(ReplaceValuesLogic::identity())
    , m_logic(*this)
{
    setLogic(m_logic);
}

ReplaceValuesAction::~ReplaceValuesAction() = default;

QWidget *ReplaceValuesAction::ui(QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName("AnnotationActionReplaceValues");
    page->setWindowTitle("Form");
    auto *layout = new QVBoxLayout(page);
    auto *group = new QGroupBox("Replace Values", page);
    group->setObjectName("LabelSelectorGroup");
    auto *grid = new QGridLayout(group);
    m_rows = new QWidget(group);
    m_rows->setObjectName("widgetLabelValues");
    new QGridLayout(m_rows);
    grid->addWidget(m_rows, 1, 0);
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 1);
    m_button = new QPushButton("Replace Labels", group);
    m_button->setObjectName("ButtonReplaceValues");
    grid->addWidget(m_button, 2, 0, 1, 2);
    layout->addWidget(group);
    layout->addStretch(1);
    QObject::connect(m_button, &QPushButton::clicked, page, [this] { m_logic.replace(); });
    UI::follow(page, m_logic.signalRowsChanged, [this] { showRows(); });
    return page;
}

void ReplaceValuesAction::showRows()
{
    if (!project || !project->pixelwise())
        return;
    // The old rows go when the loop comes back; their names go now, for the new rows.
    for (QObject *child : m_rows->children())
        if (child->isWidgetType()) {
            child->setObjectName(QString());
            // Deferred deletion leaves the child list unchanged, so the loop can go on walking it.
            // The layout is also among the children but is no widget, and is removed separately
            // below.
            child->deleteLater();
        }
    // A widget accepts only one layout, so the old one has to go before the new grid can be
    // installed.
    delete m_rows->layout();
    auto *grid = new QGridLayout(m_rows);
    // Refilled in step with the rows, so that entry r is the label value of row r.
    m_values.clear();
    const auto &types = project->pixelwise()->types();
    const std::vector<ReplaceValuesTable::Row> &rows = m_logic.rows();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const ReplaceValuesTable::Row &row = rows[r];
        const int gridRow = int(r);
        auto *colour = new QLabel(m_rows);
        colour->setPixmap(
            UI::generateColorIcon(QSize(16, 16), r == 0 ? kGrey : UI::vec4ToQColor(row.color)));
        grid->addWidget(colour, gridRow, 0);
        grid->addWidget(new QLabel(row.name, m_rows), gridRow, 1);
        auto *arrow = new QLabel(
            r == 0 ? QCoreApplication::translate("ReplaceValues", " will be replaced by ")
                   : QString("--"),
            m_rows);
        arrow->setAlignment(Qt::AlignCenter);
        grid->addWidget(arrow, gridRow, 2);
        auto *choice = new QComboBox(m_rows);
        choice->setObjectName(QStringLiteral("ReplacementChoice%1").arg(r));
        for (std::size_t i = 0; i < types.size(); ++i)
            choice->addItem(swatch(i == 0 ? kGrey : UI::vec4ToQColor(types[i].color)),
                            types[i].name);
        // Set before the signal is connected below. Filling the box and choosing the start entry
        // both change its index, and would otherwise be written back into the logic as if the user
        // had chosen.
        choice->setCurrentIndex(row.position);
        // Greys the entry with the same position as the row: in row 2 it is entry 2. This takes
        // the rows to be in the order of the layer's types.
        choice->setItemDelegate(new GreyDelegate(gridRow, choice));
        // A copy for the lambdas, which run long after this loop, when the row it came from may
        // have been replaced.
        const uint8_t value = row.value;
        const auto markOwn = [this, choice, value] {
            choice->setStyleSheet(m_logic.isOwnLabel(value) ? "color: gray" : "");
        };
        markOwn();
        QObject::connect(choice, qOverload<int>(&QComboBox::currentIndexChanged), choice,
                         [this, value, markOwn](int position) {
                             // A position of -1 means that the box has no current entry, which is
                             // no replacement to store.
                             if (position < 0)
                                 return;
                             // The entry is stored first, because markOwn() asks the logic about
                             // the new state.
                             m_logic.setEntry(value, position);
                             markOwn();
                         });
        grid->addWidget(choice, gridRow, 3);
        m_values.push_back(value);
    }
}

namespace {
const AnnotationActionHelpers::ProvideTool<ReplaceValuesAction>
    g_replace(ReplaceValuesLogic::identity());
}  // namespace

}  // namespace Quarvex
