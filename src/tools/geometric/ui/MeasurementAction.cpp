/*
 * Shows the rows of the measurement logic in a list widget and passes the page's buttons on to it.
 * Rows are not edited here: the logic changes them and signals, and the handlers copy the result
 * into the list. The user's choice of a row travels the other way, so a flag tells it apart from
 * changes made while refilling. Import and export add a file dialog and an error message around
 * the logic's calls.
 */
#include "tools/geometric/ui/MeasurementAction.h"

#include "common/ui/SignalLink.h"
#include "tools/framework/AnnotationActionHelpers.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quarvex {

MeasurementAction::MeasurementAction()
    : ToolAction(MeasurementLogic::identity())
    , m_logic(*this)
{
    setLogic(m_logic);
}

MeasurementAction::~MeasurementAction() = default;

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

    QObject::connect(m_add, &QPushButton::pressed, this, [this] { m_logic.add(); });
    QObject::connect(m_remove, &QPushButton::pressed, this, [this] { m_logic.removeCurrent(); });
    QObject::connect(m_clear, &QPushButton::pressed, this, [this] {
        // The logic's removeAll signals the rows but does not redraw, unlike removeCurrent, so the
        // views are updated here.
        m_logic.removeAll();
        displayAdapter.update();
    });
    QObject::connect(m_import, &QPushButton::pressed, this, [this] { importFromFile(); });
    QObject::connect(m_export, &QPushButton::pressed, this, [this] { exportToFile(); });
    QObject::connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        // Qt reports -1 when no row is current, which becomes an empty optional. Without the flag
        // a refill would call setCurrent, whose signal would start another refill.
        if (!m_showing)
            m_logic.setCurrent(row < 0 ? std::nullopt : std::optional<std::size_t>(row));
    });
    UI::follow(m_list, m_logic.signalRowsChanged, [this] { showRows(); });
    UI::follow(m_list, m_logic.signalRowChanged, [this](std::size_t row) {
        // item() returns null for a row the list does not hold.
        if (QListWidgetItem *item = m_list->item(int(row)))
            item->setText(QString::fromStdString(m_logic.rows()[row].text));
    });
    return m_page;
}

void MeasurementAction::showRows()
{
    // Set before the first change, because removing items can already move the list's current row.
    m_showing = true;
    const auto &rows = m_logic.rows();
    // takeItem passes ownership to the caller, hence the delete. With five items and three rows,
    // items 4 and 3 go and 0 to 2 get new texts below.
    while (m_list->count() > int(rows.size()))
        delete m_list->takeItem(m_list->count() - 1);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const QString text = QString::fromStdString(rows[r].text);
        if (QListWidgetItem *item = m_list->item(int(r)))
            item->setText(text);
        else
            m_list->addItem(text);
    }
    // Comes last, when the item to select exists; -1 clears the choice.
    m_list->setCurrentRow(m_logic.current() ? int(*m_logic.current()) : -1);
    m_showing = false;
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
    // An empty path means the dialog was cancelled, which is not reported as a failure.
    if (!path.isEmpty()) {
        const auto written = m_logic.exportTo(path);
        if (!written)
            report(QString("Failed to write measurements json %1: %2")
                       .arg(path, QString::fromStdString(written.error().message)));
    }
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
    const auto read = m_logic.importFrom(path);
    if (!read)
        report(QString::fromStdString(read.error().message));
}

namespace {
// identity() builds its row on the first call, so it can be used here during static
// initialisation.
const AnnotationActionHelpers::ProvideTool<MeasurementAction>
    g_measurement(MeasurementLogic::identity());
}  // namespace

}  // namespace Quarvex
