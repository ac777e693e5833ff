/*
 * Builds the page of a tool that runs a script file and hands each chosen path to the logic object
 * that does the running. A path comes from the line edit, filled by typing or by the file dialog,
 * or from the tooltip of a row in the table of recent files, and in both cases ends in the same
 * call of the logic. When the logic signals that its recent list changed, the table is emptied and
 * filled again. The widget pointers are null until the page has been built, so code reachable
 * earlier has to allow for that.
 */
#include "ml/ui/RunAlgorithmAction.h"

#include "common/ui/FormBuilder.h"
#include "common/ui/SignalLink.h"
#include "common/ui/UiHelpers.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/LabelSelector.h"
#include "tools/framework/ui/ToolForm.h"

#include <Quarvex/Qt/QtHelpers.h>

#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace Quarvex {

// The logic gets a reference to this action while the action is still being built. Its prompts are
// set in the body: the prompt interface is a private base, so the conversion is possible only
// inside the class.
RunAlgorithmAction::RunAlgorithmAction()
    : ToolAction(RunAlgorithmLogic::identity())
    , m_logic(*this)
{
    setLogic(m_logic);
    m_logic.setPrompts(this);
}

RunAlgorithmAction::~RunAlgorithmAction() = default;

QWidget *RunAlgorithmAction::ui(QWidget *parent)
{
    // Kept because browse() opens its file dialog later, over this parent and not over the page.
    m_dialogParent = parent;
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("RunAlgorithmAction"));
    page->setWindowTitle(QStringLiteral("Form"));
    page->resize(698, 548);
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setObjectName(QStringLiteral("verticalLayout_2"));

    m_labels = ToolForm::addLabelGroup(pageLayout, sharedState->labelMap, 3,
                                       QStringLiteral("Lock labels"), "groupBox_3");

    auto *scriptBox = new QGroupBox(QStringLiteral("New Script"), page);
    scriptBox->setObjectName(QStringLiteral("groupBox_2"));
    auto *grid = new QGridLayout(scriptBox);
    grid->setObjectName(QStringLiteral("gridLayout"));
    m_path = UI::Form::named(new QLineEdit(scriptBox), "ScriptPath");
    grid->addWidget(m_path, 0, 1);
    m_picker = UI::Form::named(new QToolButton(scriptBox), "ScriptPicker");
    m_picker->setText(QStringLiteral("..."));
    grid->addWidget(m_picker, 0, 2);
    m_run = UI::Form::button(QStringLiteral("Run Script"), "RunScript", scriptBox);
    grid->addWidget(m_run, 1, 0, 1, 3);
    pageLayout->addWidget(scriptBox);

    auto *recentBox = new QGroupBox(QStringLiteral("Recent Scripts"), page);
    recentBox->setObjectName(QStringLiteral("groupBox"));
    auto *recentLayout = new QVBoxLayout(recentBox);
    recentLayout->setObjectName(QStringLiteral("verticalLayout"));
    m_recent = new QTableWidget(recentBox);
    m_recent->setObjectName(QStringLiteral("RecentTable"));
    m_recent->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_recent->setTabKeyNavigation(false);
    m_recent->setSelectionMode(QAbstractItemView::SingleSelection);
    m_recent->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_recent->setShowGrid(false);
    m_recent->horizontalHeader()->setVisible(false);
    m_recent->verticalHeader()->setVisible(false);
    recentLayout->addWidget(m_recent);
    pageLayout->addWidget(recentBox);

    // The columns must exist before a resize mode can be set for them by index.
    m_recent->setColumnCount(2);
    m_recent->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_recent->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // Column 0 shows only the file name, so the path is taken from the tooltip: for "/data/seg.py"
    // the cell reads "seg.py" and the whole path is run. toolTip() returns a string of its own,
    // which outlives the item if the run refills the table.
    QObject::connect(m_recent, &QTableWidget::activated, page, [this](const QModelIndex &index) {
        if (index.column() == 0)
            if (const QTableWidgetItem *item = m_recent->item(index.row(), 0))
                m_logic.runAlgorithm(item->toolTip());
    });
    refreshTableWidget();
    UI::follow(page, m_logic.signalRecentChanged, [this] { refreshTableWidget(); });

    QObject::connect(m_picker, &QToolButton::clicked, page, [this] { browse(); });
    // textChanged also fires on setText(), so a path put in by browse() enables the button just as
    // typing does, and emptying the field disables it.
    QObject::connect(m_path, &QLineEdit::textChanged, page,
                     [this](const QString &text) { m_run->setEnabled(!text.isEmpty()); });
    QObject::connect(m_run, &QPushButton::clicked, page,
                     [this] { m_logic.runAlgorithm(m_path->text()); });
    return page;
}

// May be called before ui() has made the table, and then does nothing.
void RunAlgorithmAction::refreshTableWidget()
{
    if (!m_recent)
        return;
    // Dropping to zero rows deletes the old items and buttons, so no button of an earlier list
    // stays behind with its old path.
    m_recent->setRowCount(0);
    const QStringList paths = RunAlgorithmLogic::recentAlgorithms();
    m_recent->setRowCount(int(paths.size()));
    const QIcon copyIcon = QtHelpers::generateMultiSizeIcon("IconCopy.png");
    for (int row = 0; row < paths.size(); ++row) {
        const QString &path = paths[row];
        auto *item = new QTableWidgetItem(QFileInfo(path).fileName());
        item->setToolTip(path);
        m_recent->setItem(row, 0, item);
        auto *open = new QToolButton(m_recent);
        open->setIcon(copyIcon);
        open->setIconSize(QSize(32, 32));
        open->setToolTip(QStringLiteral("Open the file"));
        // The lambda holds its own copy of the path, since the list it comes from ends with this
        // method. The file is checked at the click because it may have gone since the table was
        // filled; then nothing opens.
        QObject::connect(open, &QToolButton::clicked, open, [path] {
            if (QFileInfo(path).isFile())
                QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        });
        m_recent->setCellWidget(row, 1, open);
    }
}

// Only fills in the path; running stays a separate click. An empty result leaves the field as it
// was.
void RunAlgorithmAction::browse()
{
    const QString chosen = QtHelpers::getOpenFilename(
        m_dialogParent, QStringLiteral("runAlgorithm"), QObject::tr("Run Algorithm"),
        RunAlgorithmLogic::fileFilter(), &sharedState->preferredAlgorithmType);
    if (!chosen.isEmpty())
        m_path->setText(chosen);
}

void RunAlgorithmAction::showError(const QString &context, const QString &message, bool overPage)
{
    UI::showError(context, message, overPage ? m_picker : nullptr);
}

namespace {
// Constructed during static initialization, so identity() runs then too and must not count on
// statics of other source files being ready.
const AnnotationActionHelpers::ProvideTool<RunAlgorithmAction>
    g_runAlgorithm(RunAlgorithmLogic::identity());
}  // namespace

}  // namespace Quarvex
