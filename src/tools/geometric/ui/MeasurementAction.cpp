#include "tools/geometric/ui/MeasurementAction.h"

#include "dataset/DataSet.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quarvex {

MeasurementAction::MeasurementAction()
{
    m_lines.signalChanged.connect(this, [this](MeasurementLines::Id id) {
        for (const auto &[item, line] : m_items)
            if (line == id)
                item->setText(QString::fromStdString(m_lines.labelText(id)));
    });
}

MeasurementAction::~MeasurementAction()
{
    m_items.clear();
    m_lines.removeAll();
}

bool MeasurementAction::isDataSetCompatible(const DataSet &dataSet) const
{
    const SharedImageSet *image = dataSet.image();
    return image && image->img() && image->img()->descriptor().isMetric;
}

void MeasurementAction::dataSetChanged()
{
    m_lines.setViews(displayAdapter, dataSet ? dataSet->image() : nullptr);
}

QIcon MeasurementAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("MeasureAction.png", {"LineMeasurement.png"});
}

QWidget *MeasurementAction::ui(QWidget *parent)
{
    m_page = new QWidget(parent);
    m_page->setObjectName("AnnotationActionMeasurement");
    m_page->setWindowTitle("Form");
    auto *layout = new QVBoxLayout(m_page);
    layout->setObjectName("verticalLayout");
    auto *group = new QGroupBox("Measurement lines", m_page);
    group->setObjectName("groupBox");
    auto *groupLayout = new QVBoxLayout(group);
    groupLayout->setObjectName("verticalLayout_2");
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName("horizontalLayout");
    const auto button = [&](const char *name, const QString &text) {
        auto *b = new QPushButton(text, group);
        b->setObjectName(name);
        buttons->addWidget(b);
        return b;
    };
    m_add = button("Add", "&Add");
    m_add->setToolTip("Press A");
    m_remove = button("Remove", "Remove");
    m_clear = button("Clear", "Clear");
    m_import = button("Import", "Import");
    m_export = button("Export", "Export");
    buttons->addStretch(1);
    groupLayout->addLayout(buttons);
    m_list = new QListWidget(group);
    m_list->setObjectName("listWidget");
    groupLayout->addWidget(m_list);
    layout->addWidget(group);

    QObject::connect(m_add, &QPushButton::pressed, this, [this] { add(); });
    QObject::connect(m_remove, &QPushButton::pressed, this, [this] { removeCurrent(); });
    QObject::connect(m_clear, &QPushButton::pressed, this, [this] {
        removeAll();
        displayAdapter.update();
    });
    QObject::connect(m_import, &QPushButton::pressed, this, [this] { importFromFile(); });
    QObject::connect(m_export, &QPushButton::pressed, this, [this] { exportToFile(); });
    QObject::connect(m_list, &QListWidget::currentItemChanged, this,
                     [this](QListWidgetItem *current, QListWidgetItem *previous) {
                         if (previous && m_items.count(previous))
                             m_lines.setSelected(m_items.at(previous), false);
                         if (current && m_items.count(current))
                             m_lines.setSelected(m_items.at(current), true);
                         displayAdapter.update();
                     });
    if (sharedState)
        sharedState->measurementsPending.connect(this, [this] { addPending(); });
    return m_page;
}

QListWidgetItem *MeasurementAction::append(MeasurementLines::Id id, const QString &text)
{
    auto *item = new QListWidgetItem(text, m_list);
    m_items[item] = id;
    m_list->setCurrentItem(item);
    return item;
}

void MeasurementAction::add()
{
    if (!dataSet || !m_list)
        return;
    QListWidgetItem *current = m_list->currentItem();
    if (current && m_items.count(current) && m_lines.placing(m_items.at(current))) {
        const MeasurementLines::Id unfinished = m_items.at(current);
        delete current;
        m_items.erase(current);
        m_lines.remove(unfinished);
    }
    append(m_lines.add(), "In progress");
}

void MeasurementAction::addPending()
{
    if (!dataSet || !sharedState || !m_list)
        return;
    for (const auto &[a, b] : sharedState->pendingMeasurements) {
        const MeasurementLines::Id id = m_lines.add({a, b});
        append(id, QString::fromStdString(m_lines.labelText(id)));
    }
}

void MeasurementAction::removeCurrent()
{
    QListWidgetItem *item = m_list ? m_list->currentItem() : nullptr;
    if (!item || !m_items.count(item))
        return;
    const MeasurementLines::Id id = m_items.at(item);
    // Deleting the row may make another current, which deselects this line first.
    delete item;
    m_items.erase(item);
    m_lines.remove(id);
    displayAdapter.update();
}

void MeasurementAction::removeAll()
{
    while (!m_items.empty()) {
        QListWidgetItem *item = m_items.begin()->first;
        const MeasurementLines::Id id = m_items.begin()->second;
        delete item;
        m_items.erase(item);
        m_lines.remove(id);
    }
    m_lines.removeAll();
}

void MeasurementAction::deactivate()
{
    removeAll();
}

bool MeasurementAction::inputEvent(QEvent *event)
{
    if (!event || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_A)
        return false;
    if (event->type() == QEvent::KeyPress && !key->isAutoRepeat() && m_add)
        m_add->click();
    return true;
}

void MeasurementAction::report(const QString &message) const
{
    QVX_LOG_ERROR("", "{}", message.toStdString());
    QMessageBox::warning(parentWidget, text(), message);
}

void MeasurementAction::exportToFile()
{
    const QString path = QtHelpers::getSaveFilename(nullptr, "measurements",
                                                    "Save Measurements to File", "*.json");
    if (path.isEmpty()) {
        displayAdapter.update();
        return;
    }
    // The rows' order, which is the order the lines were added.
    std::vector<MeasurementFile::Points> lines;
    for (int row = 0; row < m_list->count(); ++row)
        if (m_items.count(m_list->item(row)))
            lines.push_back(m_lines.points(m_items.at(m_list->item(row))));
    const auto written = MeasurementFile::write(path, lines);
    if (!written)
        report(QString("Failed to write measurements json %1: %2")
                   .arg(path, QString::fromStdString(written.error().message)));
    displayAdapter.update();
}

void MeasurementAction::importFromFile()
{
    if (!dataSet)
        return;
    const QString path
        = QtHelpers::getOpenFilename(nullptr, "measurements", "Open File", "Json Files (*.json)");
    if (path.isEmpty())
        return;
    const auto read = MeasurementFile::read(path);
    if (!read) {
        report(QString::fromStdString(read.error().message));
        return;
    }
    for (const MeasurementFile::Points &points : *read) {
        const MeasurementLines::Id id = m_lines.add(points);
        append(id, QString::fromStdString(m_lines.labelText(id)));
    }
    displayAdapter.update();
}

namespace {
// The tool joins the panel's registry when its library loads; it exists in both modes.
const bool g_registered = [] {
    AnnotationActionHelpers::registerAction(
        [](bool) { return std::make_unique<MeasurementAction>(); }, 71);
    return true;
}();
}  // namespace

}  // namespace Quarvex
