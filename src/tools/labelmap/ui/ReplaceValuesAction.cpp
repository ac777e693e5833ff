#include "tools/labelmap/ui/ReplaceValuesAction.h"

#include "common/ui/UiHelpers.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"
#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

namespace Quarvex {

namespace {

const QColor kGrey(150, 150, 150);

QIcon swatch(const QColor &color)
{
    return QIcon(UI::generateColorIcon(QSize(16, 16), color));
}

}  // namespace

void GreyDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                         const QModelIndex &index) const
{
    QStyleOptionViewItem o(option);
    o.palette.setColor(QPalette::All, QPalette::Text,
                       index.row() == m_row ? QColor(Qt::gray) : QColor(Qt::white));
    QStyledItemDelegate::paint(painter, o, index);
}

ReplaceValuesAction::ReplaceValuesAction() = default;

ReplaceValuesAction::~ReplaceValuesAction()
{
    for (const auto &connection : m_layerConnections)
        connection->disconnect();
}

void ReplaceValuesAction::configure(const Properties *p)
{
    const auto *layer = project ? project->pixelwise() : nullptr;
    if (m_logic.configure(p, layer)) {
        m_refreshNeeded = true;
        refresh();
    }
}

void ReplaceValuesAction::configuration(Properties *p) const
{
    if (p)
        m_logic.configuration(p);
}

void ReplaceValuesAction::init()
{
    if (!project)
        return;
    project->signalActiveLayerChanged.connect(this, [this] {
        if (const auto *layer = project->pixelwise())
            m_logic.setIdentity(*layer);
        m_refreshNeeded = true;
        refresh();
    });
    if (const auto *layer = project->pixelwise())
        m_logic.setIdentity(*layer);
}

bool ReplaceValuesAction::isProjectCompatible() const
{
    return project && !project->pixelwiseLayers().empty();
}

bool ReplaceValuesAction::isProjectCompatible(const Flags<ProjectType> &types, bool) const
{
    return types.testFlag(ProjectType::PixelwiseSegmentation);
}

bool ReplaceValuesAction::areActiveLayersCompatible() const
{
    return project && project->pixelwise() != nullptr;
}

QIcon ReplaceValuesAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("ReplaceLabelsAction.png");
}

QString ReplaceValuesAction::text() const
{
    return "Replace Values";
}

QString ReplaceValuesAction::description() const
{
    return "Re-assign the values of some labels";
}

QString ReplaceValuesAction::docPath() const
{
    return "annotation.html#replace-values";
}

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
    QObject::connect(m_button, &QPushButton::clicked, page, [this] { replaceValues(); });
    return page;
}

void ReplaceValuesAction::watchLayers()
{
    for (const auto &connection : m_layerConnections)
        connection->disconnect();
    m_layerConnections.clear();
    if (!dataSet || !project)
        return;
    for (std::size_t i = 0; i < project->pixelwiseLayers().size(); ++i)
        if (DataSet::PixelwiseData *layer = dataSet->pixelwise(i))
            m_layerConnections.push_back(
                layer->signalDataTimestampChanged.connect(this, [this](uint64_t) {
                    m_refreshNeeded = true;
                    refresh();
                }));
}

void ReplaceValuesAction::dataSetChanged()
{
    watchLayers();
    if (dataSet)
        m_refreshNeeded = true;
}

void ReplaceValuesAction::activate()
{
    refresh();
}

void ReplaceValuesAction::refresh()
{
    if (!m_refreshNeeded || !active || !dataSet || !m_rows || !project || !project->pixelwise())
        return;
    m_refreshNeeded = false;
    const ReplaceValuesLogic::Layer &layer = *project->pixelwise();
    const DataSet::PixelwiseData *data = dataSet->pixelwise();
    const std::vector<ReplaceValuesLogic::Row> rows
        = m_logic.rows(data ? data->labelMap() : nullptr, layer);

    for (QObject *child : m_rows->children())
        if (child->isWidgetType())
            child->deleteLater();
    delete m_rows->layout();
    auto *grid = new QGridLayout(m_rows);
    m_choices.clear();
    m_values.clear();
    const auto &types = layer.types();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const ReplaceValuesLogic::Row &row = rows[r];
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
        for (std::size_t i = 0; i < types.size(); ++i)
            choice->addItem(swatch(i == 0 ? kGrey : UI::vec4ToQColor(types[i].color)),
                            types[i].name);
        choice->setCurrentIndex(row.position);
        choice->setItemDelegate(new GreyDelegate(gridRow, choice));
        const uint8_t value = row.value;
        const auto markOwn = [this, choice, value] {
            const auto *l = project ? project->pixelwise() : nullptr;
            choice->setStyleSheet(l && m_logic.isOwnLabel(value, *l) ? "color: gray" : "");
        };
        markOwn();
        QObject::connect(choice, qOverload<int>(&QComboBox::currentIndexChanged), choice,
                         [this, value, markOwn](int position) {
                             if (position < 0)
                                 return;
                             m_logic.setEntry(value, position);
                             markOwn();
                         });
        grid->addWidget(choice, gridRow, 3);
        m_choices.push_back(choice);
        m_values.push_back(value);
    }
}

void ReplaceValuesAction::replaceValues()
{
    DataSet::PixelwiseData *data = dataSet ? dataSet->pixelwise() : nullptr;
    if (!data || !project || !project->pixelwise())
        return;
    if (!m_logic.replace(*data, *project->pixelwise()))
        return;
    std::vector<std::size_t> frames;
    const int count = dataSet->image() ? dataSet->image()->size() : 0;
    for (int f = 0; f < count; ++f)
        frames.push_back(std::size_t(f));
    sharedState->undo.recordUndoLevel("Replace values", frames);
    displayAdapter.update();
}

}  // namespace Quarvex
