/*
 * Edits a list that maps label values of a source label component to values of one project layer.
 * A row reports a change in either combo box through its own signal, which the list passes on as
 * mappingsChanged; the list's own updateValidity is connected to that signal and redraws the
 * status icons. Row order carries meaning: currentMappings writes the rows top to bottom, while
 * updateValidity walks them bottom to top to find those that a lower row overrides. Rows are Qt
 * children of the list, and m_rows must hold only those still in use.
 */
#include "tools/framework/ui/LabelMappingsWidget.h"

#include "common/Utils.h"
#include "common/ui/UiHelpers.h"
#include "project/Project.h"

#include <Quarvex/Qt/QtHelpers.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOption>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <set>

namespace Quarvex {
namespace {

/// Adds one label item: elided name, the value as data, a swatch unless the colour is all zero.
void addLabelItem(QComboBox *combo, const QString &name, int value, const Eigen::Vector4d &color)
{
    const QString text = Utils::elideName(name, 20, "...");
    bool coloured = false;
    for (int i = 0; i < 4; ++i)
        coloured = coloured || std::abs(color[i]) > 1e-12;
    if (coloured)
        combo->addItem(QIcon(UI::generateColorIcon(QSize(16, 16), UI::vec4ToQColor(color))), text,
                       value);
    else
        combo->addItem(text, value);
}

int selectedValue(const QComboBox *combo)
{
    const QVariant data = combo->currentData();
    return data.isValid() ? data.toInt() : 0;
}

}  // namespace

LabelMappingRowWidget::LabelMappingRowWidget(LayerIndex layer, SourceLabelValue source,
                                             DestinationLabelValue destination,
                                             LabelMappingsWidget *owner)
    : QWidget(owner)
    , m_owner(owner)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_sourceCombo = new QComboBox(this);
    m_sourceCombo->setObjectName(QStringLiteral("SourceCombo"));
    for (const auto &[value, config] : owner->sourceComponent().labelConfigs())
        addLabelItem(m_sourceCombo, QString::fromStdString(config.name), value, config.color);
    // findData returns -1 for a value without an item, which leaves the combo box without a
    // selection; the row then reads back as 0.
    m_sourceCombo->setCurrentIndex(m_sourceCombo->findData(source.value));
    // Connected after the initial selection, so building the row does not emit changed.
    connect(m_sourceCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { changed.emitSignal(); });

    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("StatusLabel"));
    // The size must be set before setInvalid, which asks the icon for a pixmap of the label's
    // current size.
    m_statusLabel->setFixedSize(24, 24);
    m_statusLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setInvalid(false);

    m_destinationCombo = new QComboBox(this);
    m_destinationCombo->setObjectName(QStringLiteral("DestinationCombo"));
    const auto &layers = owner->project().pixelwiseLayers();
    if (layer.value < layers.size()) {
        for (const auto &type : owner->project().pixelwise(layer.value)->types())
            addLabelItem(m_destinationCombo, type.name, type.value, type.color);
        m_destinationCombo->setCurrentIndex(m_destinationCombo->findData(destination.value));
        connect(m_destinationCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
                [this] { changed.emitSignal(); });
    } else {
        // The item carries no data, so selectedDestinationLabel returns 0 for such a row.
        m_destinationCombo->addItem("INTERNAL ERROR: invalid layer index");
    }

    auto *remove = new QToolButton(this);
    remove->setIcon(QtHelpers::generateMultiSizeIcon("IconBin.png"));
    remove->setToolTip("Remove mapping");
    connect(remove, &QToolButton::clicked, this, [this] { m_owner->removeMapping(this); });

    layout->addWidget(m_sourceCombo);
    layout->addWidget(m_statusLabel);
    layout->addWidget(m_destinationCombo);
    layout->addWidget(remove);
}

int LabelMappingRowWidget::selectedSourceLabel() const
{
    return selectedValue(m_sourceCombo);
}

int LabelMappingRowWidget::selectedDestinationLabel() const
{
    return selectedValue(m_destinationCombo);
}

void LabelMappingRowWidget::setInvalid(bool invalid)
{
    const QIcon icon
        = QtHelpers::generateMultiSizeIcon(invalid ? "IconClose.png" : "IconArrowRight.png");
    m_statusLabel->setPixmap(icon.pixmap(m_statusLabel->size()));
    m_statusLabel->setToolTip(invalid ? "This mapping has no effect, because another mapping "
                                        "below uses the same source label."
                                      : "");
}

// Keeps a reference to the project, which must outlive the widget, but its own copy of the source
// component.
LabelMappingsWidget::LabelMappingsWidget(const Project &project, const LabelDataComponent &source,
                                         unsigned long layerIndex, QWidget *parent)
    : QWidget(parent)
    , m_project(project)
    , m_layerIndex(layerIndex)
    , m_sourceComponent(source)
{
    m_rowsLayout = new QVBoxLayout(this);
    // As the first connection to the signal, it brings the icons up to date before slots connected
    // later run.
    connect(this, &LabelMappingsWidget::mappingsChanged, this,
            &LabelMappingsWidget::updateValidity);
}

// Does not emit mappingsChanged; that is left to the callers, so several rows can be added without
// a signal for each.
void LabelMappingsWidget::appendRow(int source, int destination)
{
    auto *row = new LabelMappingRowWidget(LabelMappingRowWidget::LayerIndex{m_layerIndex},
                                          LabelMappingRowWidget::SourceLabelValue{source},
                                          LabelMappingRowWidget::DestinationLabelValue{destination},
                                          this);
    row->changed.connect([this] { Q_EMIT mappingsChanged(); });
    m_rowsLayout->addWidget(row);
    m_rows.push_back(row);
}

void LabelMappingsWidget::addMapping()
{
    appendRow(0, 0);
    Q_EMIT mappingsChanged();
}

void LabelMappingsWidget::removeMapping(LabelMappingRowWidget *row)
{
    // A row that is not in the list is ignored, without a signal.
    const auto found = std::find(m_rows.begin(), m_rows.end(), row);
    if (found == m_rows.end())
        return;
    row->hide();
    // The call can come from the row's own remove button, and an immediate delete would destroy
    // that button while its clicked signal is still being handled.
    row->deleteLater();
    // Erased before the signal, because updateValidity reads the rows again through m_rows.
    m_rows.erase(found);
    Q_EMIT mappingsChanged();
}

// With source labels 0, 1 and 5 and layer types 0, 1 and 2, the new rows are 0 to 0 and 1 to 1;
// label 5 gets no row and falls to the background through the base pairs. A layer index out of
// range leaves the list empty.
void LabelMappingsWidget::resetToLabelValueMapping()
{
    for (LabelMappingRowWidget *row : m_rows) {
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    if (m_layerIndex >= m_project.pixelwiseLayers().size())
        return;
    const auto &types = m_project.pixelwise(m_layerIndex)->types();
    for (const auto &[value, config] : m_sourceComponent.labelConfigs()) {
        static_cast<void>(config);
        for (const auto &type : types)
            if (int(type.value) == value)
                appendRow(value, value);
    }
}

std::vector<std::pair<int, int>> LabelMappingsWidget::currentMappings() const
{
    std::vector<std::pair<int, int>> mappings;
    // Every value, 255 included, maps to the background unless a row says otherwise.
    for (int v = 0; v < 256; ++v)
        mappings.emplace_back(v, 0);
    // These follow the 256 base pairs, so a reader applying the pairs in order lets the rows win:
    // rows 3 to 1 and 3 to 2 end with label 3 mapped to 2.
    for (const LabelMappingRowWidget *row : m_rows)
        mappings.emplace_back(row->selectedSourceLabel(), row->selectedDestinationLabel());
    return mappings;
}

// Collects the sources seen so far from the bottom up. For rows with sources 2, 5, 2 the last two
// stay valid and the first is marked, since 2 is already in the set.
void LabelMappingsWidget::updateValidity()
{
    std::set<int> below;
    for (auto it = m_rows.rbegin(); it != m_rows.rend(); ++it) {
        const int source = (*it)->selectedSourceLabel();
        (*it)->setInvalid(below.count(source) > 0);
        below.insert(source);
    }
}

// A plain QWidget subclass does not draw the background and border of a style sheet by itself;
// drawing PE_Widget does that.
void LabelMappingsWidget::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

}  // namespace Quarvex
