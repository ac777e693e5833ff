/*
 * Ties the page for picking another dataset of the project to the logic object that holds the
 * entries, the selection and the copy state. User input goes one way, from the list and the button
 * into the logic; the logic answers with two signals, one for a changed set of entries and one for
 * changed state, and the page redraws itself from the logic's getters. ui() has to run before the
 * page can show anything, as it creates the widgets that the redraw methods and the background
 * runner use.
 */
#include "tools/propagation/ui/RelatedDataAction.h"

#include "common/ui/FormBuilder.h"
#include "common/ui/SettingBinding.h"
#include "common/ui/SignalLink.h"
#include "dataset/DataSet.h"
#include "project/Project.h"
#include "project/ThumbnailLoader.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/ui/ImageRegistrationWidget.h"
#include "tools/propagation/DatasetThumbnail.h"

#include <Quarvex/Qt/QtHelpers.h>

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quarvex {

namespace {

/// A list whose selected entry is deselected by a second click without modifiers.
class DeselectableQListWidget final : public QListWidget
{
public:
    using QListWidget::QListWidget;

protected:
    // A plain click on the selected entry is consumed here, since the base handler would select
    // the entry again. Clicks on empty space, on another entry or with a modifier key held go to
    // the base class unchanged.
    void mousePressEvent(QMouseEvent *event) override
    {
        QListWidgetItem *item = itemAt(event->pos());
        if (item && item->isSelected() && event->modifiers() == Qt::NoModifier) {
            item->setSelected(false);
            event->accept();
            return;
        }
        QListWidget::mousePressEvent(event);
    }
};

}  // namespace

RelatedDataAction::RelatedDataAction()
    : ToolAction(RelatedDataLogic::identity())
    , m_logic(*this)
{
    setLogic(m_logic);
    // The prompts object is handed over before a page exists; ui() later gives it the page as the
    // parent of its boxes.
    m_logic.setPrompts(&m_prompts);
    // The related dataset's files are read behind a progress box over the list, as the other
    // tools' long work runs.
    m_logic.setRunner([this](const std::function<void(Progress &)> &work) {
        // m_list is read when work starts, not when the runner is installed: the pointer is still
        // null in the constructor and is filled by ui().
        QtHelpers::runInBackground(work, m_list, Qt::FramelessWindowHint);
    });
}

RelatedDataAction::~RelatedDataAction() = default;

QWidget *RelatedDataAction::ui(QWidget *parent)
{
    m_page = new QWidget(parent);
    m_page->setObjectName("AnnotationActionLoadRelated");
    m_page->setWindowTitle("Form");
    m_page->resize(618, 389);
    m_page->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    // From here on message boxes open over this page, so the page has to stay alive while the
    // logic can still ask something.
    m_prompts.setParent(m_page);
    auto *layout = new QVBoxLayout(m_page);
    layout->setObjectName("verticalLayout");

    auto related = UI::Form::addGroup(layout, "Related Datasets", "LabelMapBox");
    QGroupBox *box = related.box;
    QVBoxLayout *boxLayout = related.layout;
    box->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    m_list = UI::Form::named(new DeselectableQListWidget(box), "RelatedDataListWidget");
    m_list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    m_noData = UI::Form::label({}, "LabelNoRelatedData", box);
    m_noData->setTextFormat(Qt::AutoText);
    m_noData->setAlignment(Qt::AlignCenter);
    m_noData->setWordWrap(true);
    m_noData->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::MinimumExpanding);
    m_noData->setText(
        "<html><head/><body><p><span style=\" font-weight:600;\">No Related Data "
        "selected</span></p><p>To select Related Data use the List View above.<br/>To add new "
        "Related Data go to the DataBase View, right-click on an image and select &quot;Add to "
        "Related Data&quot;.</p></body></html>");
    m_thumbnail = new QLabel(box);
    m_thumbnail->setObjectName("LabelRelatedThumbnail");
    m_thumbnail->setAlignment(Qt::AlignCenter);
    m_thumbnail->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Maximum);
    boxLayout->addWidget(m_list);
    boxLayout->addWidget(m_noData);
    boxLayout->addWidget(m_thumbnail);

    m_registration = new ImageRegistrationWidget(nullptr, displayAdapter, dataSet);
    m_registration->setRunRegistrationInit(true);
    m_registration->setDeformationBoxVisible(false);
    m_registration->setAffineRegistrationEnabled(false);
    // The layout holds only the group box at this point, so index 1 places the panel below it; the
    // copy button and the stretch added next end up under the panel.
    layout->insertWidget(1, m_registration);

    m_copy = UI::Form::button("Copy Related Labels", "CopyRelatedLabelsButton", m_page,
                              RelatedDataLogic::kCopyToolTip);
    layout->addWidget(m_copy);
    layout->addStretch(1);

    QObject::connect(m_copy, &QPushButton::clicked, m_page,
                     [this] { m_logic.copyRelatedLabels(); });
    // The binding must exist before the first showEntries(), which rebuilds the list through it.
    // It reads the row from selectedRow() when the state signal fires and passes a row picked by
    // the user to select().
    m_listBinding = UI::bind(m_list, UI::Field<int>{m_logic.signalStateChanged,
                                                    [this] { return m_logic.selectedRow(); },
                                                    [this](int row) { m_logic.select(row); }});
    UI::follow(m_page, m_logic.signalEntriesChanged, [this] { showEntries(); });
    UI::follow(m_page, m_logic.signalStateChanged, [this] { showState(); });
    // The signals report later changes only, so the page is filled once by hand, entries first and
    // then the state that depends on the selection.
    showEntries();
    showState();
    return m_page;
}

void RelatedDataAction::showEntries()
{
    // The list is null until ui() has built the page; there is nothing to refill before that.
    if (!m_list)
        return;
    // Clearing and refilling moves the list's current row, so the rebuild is run by the binding
    // that links this row to the logic's selection instead of directly on the widget.
    m_listBinding->reshape([this] {
        m_list->clear();
        for (const RelatedDataLogic::Entry &entry : m_logic.entries()) {
            auto *item = new QListWidgetItem(entry.name, m_list);
            item->setData(Qt::UserRole, entry.id);
        }
    });
}

void RelatedDataAction::showState()
{
    if (!m_list)
        return;
    const RelatedDataLogic::CopyState &copy = m_logic.copyState();
    m_copy->setText(copy.text);
    // An empty tooltip in the copy state means that there is nothing special to say, and the
    // button falls back to its standard text.
    m_copy->setToolTip(copy.toolTip.isEmpty() ? QString(RelatedDataLogic::kCopyToolTip)
                                              : copy.toolTip);
    m_copy->setEnabled(copy.enabled);
    // The loaded dataset stays fixed and the related image with its label map is the moving side,
    // so both are passed again on each state change to keep the panel in step with the selection.
    m_registration->setFixed(dataSet);
    m_registration->setMoving(m_logic.relatedImage(), m_logic.relatedLabelMap());
    m_registration->setEnabled(m_logic.registrationEnabled());
    updateImageLabel();
}

void RelatedDataAction::updateImageLabel()
{
    const DataDescriptor *related = m_logic.selectedRelatedProjectData();
    // The hint and the picture complement each other: the hint shows exactly while no related
    // dataset is selected.
    m_noData->setVisible(!related);
    // Clearing the label keeps the picture of an earlier selection from staying on the page.
    if (!related || !project) {
        m_thumbnail->clear();
        return;
    }
    // The picture is requested 10 pixels narrower than the label, so a label 300 wide asks for
    // 290. The width is the one at this moment; a later resize has no effect until the next call.
    const QImage picture
        = datasetThumbnail(thumbnailLoader, *project, *related, m_thumbnail->width() - 10);
    m_thumbnail->setPixmap(QPixmap::fromImage(picture));
}

namespace {
/// The main window's annotation page only: single-image annotation has no related datasets.
const AnnotationActionHelpers::ProvideTool<RelatedDataAction>
    g_relatedData(RelatedDataLogic::identity());
}  // namespace

}  // namespace Quarvex
