/*
 * Builds the tool's page and keeps it in step with the logic, which holds the settings, the record
 * and the statistics. ui() creates the groups, then wire() binds the widgets and connects both
 * directions: clicks and edits call the logic, and the logic's signals call the show functions,
 * which read the current state back. The statistics boxes are the exception to this fixed
 * structure, as they are deleted and rebuilt whenever a dataset is shown. The build functions must
 * run before wire(), and ui() before any show function, because the form's pointers are null until
 * then.
 */
#include "tools/pointer/ui/DefaultAction.h"

#include "common/VindraSettings.h"
#include "common/ui/SettingBinding.h"
#include "common/ui/SignalLink.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetGeometricAnnotationData.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/ui/FrameSelector.h"
#include "tools/pointer/PointerRules.h"
#include "views/annotation/ViewUtils.h"
#include "views/database/ui/TagSelector.h"

#include <Quarvex/Core/Animations.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/ImageInfoDataComponent.h>
#include <Quarvex/Data/RealWorldMappingDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Qt/QtHelpers.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>
#include <Quarvex/Views/Manipulator.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace Quarvex {

namespace {

QString translated(const char *text)
{
    // The context has to equal the one in the translation catalogue, otherwise Qt returns the
    // untranslated text.
    return QCoreApplication::translate("AnnotationActionDefault", text);
}

QGroupBox *group(const char *name, const QString &title, QWidget *parent)
{
    auto *box = new QGroupBox(title, parent);
    box->setObjectName(QString::fromLatin1(name));
    // The theme keeps no room above a group without a title.
    box->setProperty("untitled", title.isEmpty());
    return box;
}

QToolButton *viewButton(const char *name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(QStringLiteral("..."));
    button->setCheckable(true);
    return button;
}

/// Empties a layout from the front, nested layouts included, deleting widgets and items.
void emptyLayout(QLayout *layout)
{
    // takeAt(0) returns null once the layout is empty, which ends the loop.
    while (QLayoutItem *item = layout->takeAt(0)) {
        // A nested layout is its own layout item, so deleting it below frees the item too; a
        // separate delete of the item would be a double free.
        if (QLayout *nested = item->layout()) {
            emptyLayout(nested);
            delete nested;
        } else {
            // A layout item does not own its widget, so both are deleted. For a spacer the widget
            // is null and its delete does nothing.
            delete item->widget();
            delete item;
        }
    }
    layout->update();
}

}  // namespace

/// The page's widgets.
struct DefaultAction::Form
{
    // All of these are null until ui() fills them. Their Qt parents own them, so the form must not
    // delete them.
    QToolButton *show2D = nullptr;
    QToolButton *showSlice = nullptr;
    QToolButton *show3D = nullptr;
    QComboBox *viewLayout = nullptr;
    QGroupBox *annotatedBox = nullptr;
    QPushButton *singleFrameAnnotated = nullptr;
    // Visible only for images of more than one frame.
    QGroupBox *rangeBox = nullptr;
    QCheckBox *onlyOnNonAnnotated = nullptr;
    QPushButton *markAnnotated = nullptr;
    QPushButton *markNotAnnotated = nullptr;
    QLineEdit *commentEdit = nullptr;
    QGroupBox *tagsBox = nullptr;
    QGroupBox *statisticsBox = nullptr;
    // The inner layout whose content setupStatisticsWidgets() replaces; the group's outer layout
    // stays, so the group itself never has to be rebuilt.
    QVBoxLayout *statisticsLayout = nullptr;
    QGroupBox *imageInfoBox = nullptr;
    QFormLayout *imageInfoLayout = nullptr;
};

DefaultAction::StatisticsWidget::StatisticsWidget(const QString &title, QWidget *parent)
    : QGroupBox(title, parent)
{
    table = new QTableWidget(this);
    table->verticalHeader()->hide();
    // Both built-in headers are hidden because row 0 of the table carries the titles, where a
    // button can sit beside them.
    table->horizontalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Colour, name, size, mean, deviation, minimum, maximum and the swap button, in this order.
    // The column numbers used in addStatisticsHeader(), addStatisticsRow() and showTable() depend
    // on it.
    table->setColumnCount(8);
    table->setShowGrid(false);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Must follow the call above, which sets the mode of all sections and would undo this one. The
    // column has to exist already, hence the column count before it.
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table);

    unitRow = new QWidget(this);
    auto *unitLayout = new QHBoxLayout(unitRow);
    unitLayout->setContentsMargins(0, 0, 0, 0);
    unitLayout->addStretch();
    unitLayout->addWidget(new QLabel(translated("Unit:"), unitRow));
    unitCombo = new QComboBox(unitRow);
    // A first entry only; setupStatisticsWidgets() clears the box and fills in the image's units.
    unitCombo->addItem(translated("Intensity"));
    unitLayout->addWidget(unitCombo);
    layout->addWidget(unitRow);

    channelRow = new QWidget(this);
    auto *channelLayout = new QHBoxLayout(channelRow);
    channelLayout->setContentsMargins(0, 0, 0, 0);
    channelLayout->addStretch();
    channelLayout->addWidget(new QLabel(translated("Channel:"), channelRow));
    channelCombo = new QComboBox(channelRow);
    channelLayout->addWidget(channelCombo);
    layout->addWidget(channelRow);
}

void DefaultAction::StatisticsWidget::clear()
{
    // Clearing the contents keeps the row count, so the rows are removed as well. The columns and
    // their hidden state stay.
    table->clearContents();
    table->setRowCount(0);
}

DefaultAction::DefaultAction()
    : ToolAction(PointerLogic::identity())
    , m_logic(*this)
    , m_form(std::make_unique<Form>())
{
    setLogic(m_logic);
}

DefaultAction::~DefaultAction()
{
    // The popup goes before the logic and the form, which are members and are destroyed after this
    // body.
    m_labelPopup.reset();
}

QWidget *DefaultAction::ui(QWidget *parent)
{
    Form &f = *m_form;
    m_page = new QWidget(parent);
    m_page->setObjectName(QStringLiteral("AnnotationActionDefault"));
    m_page->setWindowTitle(translated("Form"));
    m_page->resize(700, 524);
    auto *layout = new QVBoxLayout(m_page);
    buildViewGroup(layout);
    buildAnnotatedGroup(layout);
    buildInfoGroups(layout);
    layout->addStretch();
    // Stays hidden until updateImageInfo() finds a group with values.
    f.imageInfoBox->hide();
    // Dereferences the widgets made by the three build functions, so it cannot move up.
    wire();
    f.tagsBox->setVisible(!project->tagSystem().tagTypes().empty());
    // Covers the time before the first dataset; from then on showDataSet() decides by whether the
    // record is editable.
    if (project->isReadOnly())
        f.annotatedBox->setEnabled(false);
    // Does nothing while no dataset is open; showDataSet() calls it again when one arrives.
    setupStatisticsWidgets();
    return m_page;
}

void DefaultAction::buildViewGroup(QVBoxLayout *layout)
{
    Form &f = *m_form;
    QGroupBox *viewBox = group("groupBox", translated("View Layout"), m_page);
    auto *viewLayout = new QHBoxLayout(viewBox);
    f.show2D = viewButton("Show2DViews", viewBox);
    f.showSlice = viewButton("ShowSliceViews", viewBox);
    f.show3D = viewButton("Show3DView", viewBox);
    f.viewLayout = new QComboBox(viewBox);
    f.viewLayout->setObjectName(QStringLiteral("ViewLayout"));
    // The list type is spelled out because the tool buttons and the combo box have different
    // pointer types, from which no common type can be deduced.
    for (QWidget *w :
         std::initializer_list<QWidget *>{f.show2D, f.showSlice, f.show3D, f.viewLayout})
        viewLayout->addWidget(w);
    viewLayout->addStretch();
    layout->addWidget(viewBox);
    const std::pair<QToolButton *, const char *> buttons[]
        = {{f.show2D, "IconView2D"}, {f.showSlice, "IconViewMPR"}, {f.show3D, "IconView3D"}};
    for (const auto &[button, icon] : buttons) {
        const QSize size = button->iconSize();
        // One and a half times the style's size, rounded to whole pixels: 16 becomes 24, and 15
        // becomes 23 because lround() rounds 22.5 away from zero.
        button->setIconSize(
            QSize(int(std::lround(size.width() * 1.5)), int(std::lround(size.height() * 1.5))));
        // Each base name stands for two files, such as IconView2D.svg and IconView2D_disabled.svg.
        button->setIcon(QtHelpers::generateMultiSizeIcon(std::string(icon) + ".svg",
                                                         {std::string(icon) + "_disabled.svg"}));
    }
    f.viewLayout->addItem(QtHelpers::generateMultiSizeIcon("IconLayoutRows.svg"),
                          translated("Standard"));
    f.viewLayout->addItem(QtHelpers::generateMultiSizeIcon("IconLayoutFocusPlusStack.svg"),
                          translated("Stacked"));
    f.viewLayout->addItem(QtHelpers::generateMultiSizeIcon("IconLayoutFocusPlusRows.svg"),
                          translated("Focused"));
}

void DefaultAction::buildAnnotatedGroup(QVBoxLayout *layout)
{
    Form &f = *m_form;
    f.annotatedBox = group("AnnotatedGroupBox", {}, m_page);
    auto *annotatedLayout = new QVBoxLayout(f.annotatedBox);
    f.singleFrameAnnotated
        = new QPushButton(translated("Consider annotated, even if empty"), f.annotatedBox);
    f.singleFrameAnnotated->setObjectName(QStringLiteral("SingleFrameAnnotated"));
    f.singleFrameAnnotated->setCheckable(true);
    f.singleFrameAnnotated->setToolTip(
        translated("Should be used for images that do not contain any structure of interest"));
    f.rangeBox = group("RangeGroupBox", translated("Range"), f.annotatedBox);
    auto *rangeLayout = new QVBoxLayout(f.rangeBox);
    // The selector is built on the record editing's frames; the two mark buttons later pass only
    // true or false to markRange(), not a range.
    m_frameSelector = new FrameSelector(m_logic.recordEditing().frames(), f.rangeBox);
    f.onlyOnNonAnnotated = new QCheckBox(
        translated("Apply only to frames that are not actually annotated"), f.rangeBox);
    f.onlyOnNonAnnotated->setObjectName(QStringLiteral("OnlyOnNonAnnotated"));
    auto *markRow = new QWidget(f.rangeBox);
    markRow->setObjectName(QStringLiteral("MarkRange"));
    auto *markLayout = new QHBoxLayout(markRow);
    markLayout->setContentsMargins(0, 0, 0, 0);
    f.markAnnotated = new QPushButton(translated("Mark range as annotated"), markRow);
    f.markAnnotated->setObjectName(QStringLiteral("MarkRangeAnnotated"));
    f.markNotAnnotated = new QPushButton(translated("Mark range as not annotated"), markRow);
    f.markNotAnnotated->setObjectName(QStringLiteral("MarkRangeNotAnnotated"));
    markLayout->addWidget(f.markAnnotated);
    markLayout->addWidget(f.markNotAnnotated);
    rangeLayout->addWidget(m_frameSelector);
    rangeLayout->addWidget(f.onlyOnNonAnnotated);
    rangeLayout->addWidget(markRow);
    annotatedLayout->addWidget(f.singleFrameAnnotated);
    annotatedLayout->addWidget(f.rangeBox);
    layout->addWidget(f.annotatedBox);
}

void DefaultAction::buildInfoGroups(QVBoxLayout *layout)
{
    Form &f = *m_form;
    QGroupBox *commentsBox = group("groupBox_2", translated("Comments"), m_page);
    auto *commentsLayout = new QHBoxLayout(commentsBox);
    f.commentEdit = new QLineEdit(commentsBox);
    f.commentEdit->setObjectName(QStringLiteral("CommentEdit"));
    commentsLayout->addWidget(f.commentEdit);
    layout->addWidget(commentsBox);

    f.tagsBox = group("TagsGroupBox", translated("Tags"), m_page);
    auto *tagsLayout = new QVBoxLayout(f.tagsBox);
    // Has to exist before wire(), which passes it to each UI::follow() call.
    m_tagSelector = new TagSelector(project->tagSystem().tagTypes(), f.tagsBox);
    tagsLayout->addWidget(m_tagSelector);
    layout->addWidget(f.tagsBox);

    f.statisticsBox = group("StatisticsGroupBox", translated("Statistics"), m_page);
    auto *statisticsOuter = new QVBoxLayout(f.statisticsBox);
    f.statisticsLayout = new QVBoxLayout;
    f.statisticsLayout->setObjectName(QStringLiteral("StatisticsLayout"));
    // The inner layout was created without a parent; this hands its ownership to the outer one.
    statisticsOuter->addLayout(f.statisticsLayout);
    layout->addWidget(f.statisticsBox);

    f.imageInfoBox = group("ImageInfoGroupBox", translated("Image Information"), m_page);
    f.imageInfoLayout = new QFormLayout(f.imageInfoBox);
    f.imageInfoLayout->setObjectName(QStringLiteral("ImageInfoLayout"));
    layout->addWidget(f.imageInfoBox);
}

void DefaultAction::wire()
{
    Form &f = *m_form;
    // The page shows the logic's settings and state; what the user does goes to the logic.
    PointerSettings &settings = m_logic.settings();
    UI::bind(f.show2D, settings.views2D);
    UI::bind(f.showSlice, settings.viewsSlice);
    UI::bind(f.show3D, settings.views3D);
    UI::bind(f.viewLayout, settings.viewsLayout);
    UI::bind(f.singleFrameAnnotated, m_logic.recordEditing().frameAnnotated);
    UI::bind(f.onlyOnNonAnnotated, m_logic.recordEditing().onlyNotAnnotated);
    // clicked is emitted for the user's action only, not when the binding sets the check state
    // from the settings, so the two directions do not feed each other.
    QObject::connect(f.show2D, &QToolButton::clicked, m_page,
                     [this](bool on) { m_logic.setViewsShown(PointerLogic::Views2D, on); });
    QObject::connect(f.showSlice, &QToolButton::clicked, m_page,
                     [this](bool on) { m_logic.setViewsShown(PointerLogic::SliceViews, on); });
    QObject::connect(f.show3D, &QToolButton::clicked, m_page,
                     [this](bool on) { m_logic.setViewsShown(PointerLogic::Views3D, on); });
    QObject::connect(f.markAnnotated, &QPushButton::clicked, m_page,
                     [this] { m_logic.recordEditing().markRange(true); });
    QObject::connect(f.markNotAnnotated, &QPushButton::clicked, m_page,
                     [this] { m_logic.recordEditing().markRange(false); });
    // Fires on Return or when the field loses focus, so the comment is stored once per edit and
    // not per keystroke. setText() in showRecord() does not trigger it.
    QObject::connect(f.commentEdit, &QLineEdit::editingFinished, m_page,
                     [this] { m_logic.recordEditing().setComment(m_form->commentEdit->text()); });
    QObject::connect(m_tagSelector, &TagSelector::changed, m_page,
                     [this](int index, TagType::Kind, TagValue value) {
                         m_logic.recordEditing().setTag(index, std::move(value));
                     });
    UI::follow(m_tagSelector, m_logic.signalDataSetChanged, [this] { showDataSet(); });
    UI::follow(m_tagSelector, m_logic.signalRecordChanged, [this] { showRecord(); });
    UI::follow(m_tagSelector, m_logic.signalTagsChanged, [this] {
        // The tag types themselves may have changed, so the group's visibility is decided again
        // along with the refresh.
        m_tagSelector->refreshAll();
        m_form->tagsBox->setVisible(!project->tagSystem().tagTypes().empty());
    });
    UI::follow(m_tagSelector, m_logic.statistics().signalStatisticsChanged,
               [this] { showStatistics(); });
    UI::follow(m_tagSelector, m_logic.signalImageInformationChanged, [this] {
        // The signal may come while no dataset is open; showDataSet() has then hidden the group.
        if (dataSet && dataSet->image())
            updateImageInfo(*dataSet->image());
    });
    UI::follow(m_tagSelector, m_logic.signalHover,
               [this](const std::optional<PointerLogic::HoverLabel> &label) { showHover(label); });
}

void DefaultAction::showRecord()
{
    if (!dataSet)
        return;
    // Replaces whatever is in the field, including text the user has not finished entering.
    m_form->commentEdit->setText(dataSet->descriptor().comments());
    m_tagSelector->refreshValues();
}

void DefaultAction::showDataSet()
{
    Form &f = *m_form;
    if (!dataSet) {
        // Nothing to comment on or tag until a dataset is open again.
        f.commentEdit->clear();
        f.commentEdit->setEnabled(false);
        // The selector was given the address of the closed dataset's tag values, so it is passed
        // null in their place.
        m_tagSelector->setTagValues(nullptr);
        m_tagSelector->setReadOnly(true);
        f.imageInfoBox->hide();
        // Null until setupStatisticsWidgets() has run with a dataset.
        if (m_scalingWarning)
            m_scalingWarning->hide();
        f.annotatedBox->setEnabled(false);
        for (QToolButton *b : {f.show2D, f.showSlice, f.show3D})
            b->setEnabled(false);
        // The boxes themselves stay; only their choices go, since these depend on the image's
        // units and channels.
        for (StatisticsWidget *box : m_statisticsWidgets) {
            box->unitRow->hide();
            box->channelRow->hide();
        }
        return;
    }
    SharedImageSet &image = *dataSet->image();
    // Runs before the warning label is used below, because it deletes the old label and creates a
    // new one.
    setupStatisticsWidgets();
    f.show2D->setEnabled(m_logic.viewKindAccepted(PointerLogic::Views2D));
    f.showSlice->setEnabled(m_logic.viewKindAccepted(PointerLogic::SliceViews));
    f.show3D->setEnabled(m_logic.viewKindAccepted(PointerLogic::Views3D));
    f.annotatedBox->setEnabled(m_logic.recordEditing().editable());
    f.commentEdit->setEnabled(true);
    // With a single frame there is no range to mark, and the button above the group is enough.
    f.rangeBox->setVisible(image.size() > 1);
    showRecord();
    // Passes the address of the dataset's own values, so this has to be repeated for each dataset.
    m_tagSelector->setTagValues(&dataSet->descriptor().tags().values());
    m_tagSelector->setReadOnly(!m_logic.recordEditing().editable());
    if (const QString tip = m_logic.recordEditing().tagsToolTip(); !tip.isEmpty())
        m_tagSelector->setToolTip(translated(tip.toUtf8().constData()));
    if (m_scalingWarning)
        m_scalingWarning->setVisible(m_logic.statistics().scalingWarning());
    updateImageInfo(image);
}

// The image argument is unused: the values come from the logic, and the signal and the dataset
// change lead to the same full rebuild.
void DefaultAction::updateImageInfo(const SharedImageSet &)
{
    Form &f = *m_form;
    // Caption and field are separate items here, so the loop runs by item count and not by rows.
    while (f.imageInfoLayout->count() > 0) {
        QLayoutItem *item = f.imageInfoLayout->takeAt(0);
        delete item->widget();
        delete item;
    }
    const auto groups = m_logic.imageInformation();
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (const Pointer::InfoRow &row : groups[g]) {
            auto *edit = new QLineEdit(row.value, f.imageInfoBox);
            edit->setReadOnly(true);
            // Shows the start of a value that is too long for the field; otherwise its end would
            // be in view.
            edit->setCursorPosition(0);
            f.imageInfoLayout->addRow(row.caption, edit);
        }
        // The test is on the caption text, so renaming that caption brings back a blank row at the
        // end. front() needs groups with at least one row, which imageInformationGroups() ensures
        // by leaving empty ones out.
        const bool frameOfReference = groups[g].front().caption == "Frame of Reference UID";
        // A blank row separates the groups: patient, study and frame of reference give two of
        // them, after the first and the second.
        if (!frameOfReference)
            f.imageInfoLayout->addRow(new QWidget(f.imageInfoBox));
    }
    f.imageInfoBox->setVisible(!groups.empty());
}

void DefaultAction::showHover(const std::optional<PointerLogic::HoverLabel> &label)
{
    if (!label) {
        m_labelPopup.reset();
        return;
    }
    // The old popup is moved in and the result stored in its place, so the page holds at most one.
    // The alpha is fixed at 1, so the label shows opaque whatever its own transparency is.
    m_labelPopup = UI::getTypePopup(
        std::move(m_labelPopup), QCursor::pos(), label->name,
        QColor::fromRgbF(label->color[0], label->color[1], label->color[2], 1.0));
}

// ---- Statistics ---------------------------------------------------------------------------

DefaultAction::StatisticsWidget *DefaultAction::segmentationStatsWidget() const
{
    // The label-map box is always added first, so it is the front one whenever that table exists.
    // Null if the boxes have not been built.
    return m_logic.statistics().hasTable(PointerLogic::LabelMapTable)
                   && !m_statisticsWidgets.empty()
               ? m_statisticsWidgets.front()
               : nullptr;
}

DefaultAction::StatisticsWidget *DefaultAction::boundingBoxStatisticsWidget() const
{
    if (!m_logic.statistics().hasTable(PointerLogic::BoxTable))
        return nullptr;
    // The annotation box comes second beside a label-map box, and first when it is alone. The
    // bounds check covers a layer that appeared after the boxes were built.
    const std::size_t index = m_logic.statistics().hasTable(PointerLogic::LabelMapTable) ? 1 : 0;
    return index < m_statisticsWidgets.size() ? m_statisticsWidgets[index] : nullptr;
}

void DefaultAction::setupStatisticsWidgets()
{
    if (!dataSet)
        return;
    emptyLayout(m_form->statisticsLayout);
    // emptyLayout() has just deleted these boxes, so the pointers must go before anyone reads
    // them. The two labels below were deleted with them and are assigned anew before this function
    // returns.
    m_statisticsWidgets.clear();
    const int channels = m_logic.statistics().channelCount();
    const QStringList units = m_logic.statistics().unitChoices();
    auto addBox = [&](const QString &title, const char *name, PointerLogic::Table table) {
        // Created without a parent; addWidget() below gives it to the statistics group.
        auto *box = new StatisticsWidget(title);
        box->setObjectName(QLatin1String(name));
        box->unitCombo->clear();
        box->unitCombo->addItems(units);
        box->unitRow->setVisible(units.size() > 1);
        // With one channel nothing is added and the row is hidden; three channels give the entries
        // 0, 1 and 2.
        for (int c = 0; c < channels && channels > 1; ++c)
            box->channelCombo->addItem(QString::number(c));
        box->channelRow->setVisible(channels >= 2);
        UI::bind(box->unitCombo, m_logic.statistics().unit[std::size_t(table)]);
        UI::bind(box->channelCombo, m_logic.statistics().channel[std::size_t(table)]);
        m_form->statisticsBox->show();
        m_form->statisticsLayout->addWidget(box);
        QTableWidget *tableWidget = box->table;
        // The box is the connection's context and the table is its child, so the captured pointer
        // cannot be used after a rebuild.
        QObject::connect(tableWidget, &QTableWidget::cellClicked, box,
                         [this, tableWidget](int row, int) {
                             // Whichever column was clicked, the position is read from the name
                             // cell, where addStatisticsRow() stored it.
                             const QTableWidgetItem *item = tableWidget->item(row, 1);
                             // Role 257 is Qt::UserRole + 1. The header row has a name cell
                             // without this data and the computing row has no such cell, so clicks
                             // there are ignored.
                             if (!item || !item->data(257).canConvert<QList<double>>())
                                 return;
                             const QList<double> p = item->data(257).value<QList<double>>();
                             // Guards the three reads below against a shorter list.
                             if (p.size() >= 3)
                                 m_logic.statistics().centreOn(Eigen::Vector3d(p[0], p[1], p[2]));
                         });
        m_statisticsWidgets.push_back(box);
    };
    if (m_logic.statistics().hasTable(PointerLogic::LabelMapTable))
        addBox(translated("Segmentations"), "SegmentationStatistics", PointerLogic::LabelMapTable);
    if (m_logic.statistics().hasTable(PointerLogic::BoxTable))
        addBox(translated("Bounding Boxes"), "BoundingBoxStatistics", PointerLogic::BoxTable);
    m_scalingWarning = new QLabel(translated(
        "Warning: This dataset has a scaling matrix - the area/volumes take it into account."));
    m_scalingWarning->setWordWrap(true);
    m_form->statisticsLayout->addWidget(m_scalingWarning);
    m_scalingWarning->setVisible(m_logic.statistics().scalingWarning());
    m_statisticsHint = new QLabel(translated("Create annotations to display statistics."));
    m_statisticsHint->setObjectName(QStringLiteral("StatisticsHint"));
    m_statisticsHint->setWordWrap(true);
    m_form->statisticsLayout->addWidget(m_statisticsHint);
    // A fresh label starts hidden; showStatistics() decides when the logic announces its state.
    m_statisticsHint->hide();
}

void DefaultAction::showStatistics()
{
    m_form->statisticsBox->setVisible(
        dataSet
        && (m_logic.statistics().hasTable(PointerLogic::LabelMapTable)
            || m_logic.statistics().hasTable(PointerLogic::BoxTable)));
    // Each call returns at once if its table does not exist, so both can be made without asking
    // first.
    showTable(true);
    showTable(false);
    if (m_statisticsHint)
        m_statisticsHint->setVisible(m_logic.statistics().statisticsHint());
}

void DefaultAction::fillTableWithStats(const StatisticsMap &statistics, bool labelMap)
{
    // Draws nothing itself: the result goes to the logic, and showTable() draws from the state
    // kept there.
    m_logic.deliver(labelMap ? PointerLogic::LabelMapTable : PointerLogic::BoxTable, statistics);
}

namespace {

/// The header row: column titles and, in the last column, the button that swaps the mean and
/// deviation columns for the minimum and maximum.
QToolButton *addStatisticsHeader(QTableWidget &table, QWidget *box, const QString &sizeHeader)
{
    // The index is the column; the colour and the button columns have no title.
    const QString headers[]
        = {QString(),        translated("Name"), sizeHeader,        translated("Mean"),
           translated("SD"), translated("Min"),  translated("Max"), QString()};
    for (int c = 0; c < 8; ++c) {
        auto *item = new QTableWidgetItem(headers[c]);
        item->setFlags(Qt::NoItemFlags);
        item->setTextAlignment(Qt::AlignVCenter | (c == 1 ? Qt::AlignLeft : Qt::AlignHCenter));
        // The table takes ownership of the item, as it does of the button set below.
        table.setItem(0, c, item);
    }
    auto *toggle = new QToolButton(box);
    toggle->setIcon(QtHelpers::generateMultiSizeIcon("arrow-right.png", {"IconArrowRight.svg"}));
    toggle->setStyleSheet(QStringLiteral("QToolButton { padding: 2px; }"));
    table.setCellWidget(0, 7, toggle);
    return toggle;
}

/// One label's row: its colour, its name (with its position for the jump) and its figures.
void addStatisticsRow(QTableWidget &table, int r, const Pointer::StatisticsRow &row)
{
    auto *swatch = new QTableWidgetItem;
    QPixmap pixmap(48, 48);
    // The components are expected in the range 0 to 1, as fromRgbF() requires; unlike in the hover
    // popup, the alpha is kept.
    pixmap.fill(QColor::fromRgbF(row.label.color[0], row.label.color[1], row.label.color[2],
                                 row.label.color[3]));
    swatch->setIcon(QIcon(pixmap));
    auto *name = new QTableWidgetItem(row.label.name);
    // The role must match the one the click handler in setupStatisticsWidgets() reads, and so must
    // the order x, y, z.
    name->setData(257, QVariant::fromValue(
                           QList<double>{row.position.x(), row.position.y(), row.position.z()}));
    const QString values[] = {row.size, row.mean, row.sd, row.min, row.max};
    table.setItem(r, 0, swatch);
    table.setItem(r, 1, name);
    for (int c = 0; c < 5; ++c) {
        auto *item = new QTableWidgetItem(values[c]);
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The five figures fill columns 2 to 6, so the maximum, with c = 4, lands in column 6.
        table.setItem(r, 2 + c, item);
    }
    // Stops before column 7, which has no item in these rows, so item() would return null there.
    // Enabled without being selectable keeps rows clickable but never highlighted.
    for (int c = 0; c < 7; ++c)
        table.item(r, c)->setFlags(Qt::ItemIsEnabled);
}

}  // namespace

void DefaultAction::showTable(bool labelMap)
{
    StatisticsWidget *box = labelMap ? segmentationStatsWidget() : boundingBoxStatisticsWidget();
    if (!box)
        return;
    using Shown = PointerLogic::TableState::Shown;
    const PointerLogic::TableState &state = m_logic.statistics().table(
        labelMap ? PointerLogic::LabelMapTable : PointerLogic::BoxTable);
    QTableWidget &table = *box->table;
    box->setVisible(state.shown != Shown::Hidden);
    // Done for every state, so a hidden table keeps no rows of an earlier dataset.
    box->clear();
    if (state.shown == Shown::Computing) {
        // A single row with no header, so there is no swap button while the figures are pending.
        table.setRowCount(1);
        auto *item = new QTableWidgetItem(translated("Computing..."));
        item->setFlags(Qt::ItemIsEnabled);
        table.setItem(0, 0, item);
        return;
    }
    if (state.shown == Shown::Hidden)
        return;
    // One more than the labels, for the titles in row 0; the labels start at row 1.
    table.setRowCount(int(state.rows.size()) + 1);
    QToolButton *toggle = addStatisticsHeader(table, box, m_logic.statistics().sizeHeader());
    int r = 1;
    for (const Pointer::StatisticsRow &row : state.rows)
        addStatisticsRow(table, r++, row);
    // Every refill returns to mean and deviation, because the hidden state of columns survives
    // clear() and the new button knows nothing of the last choice.
    table.showColumn(3);
    table.showColumn(4);
    table.hideColumn(5);
    table.hideColumn(6);
    // The table is captured by reference; it is a child of the box, which is the context here, so
    // the connection ends with it.
    QObject::connect(toggle, &QToolButton::clicked, box, [&table] {
        // Column 3 alone tells which pair is shown. If it is visible, the value is false: columns
        // 3 and 4 are hidden, and 5 and 6 appear; the next click reverses this.
        const bool meanHidden = table.isColumnHidden(3);
        table.setColumnHidden(3, !meanHidden);
        table.setColumnHidden(4, !meanHidden);
        table.setColumnHidden(5, meanHidden);
        table.setColumnHidden(6, meanHidden);
    });
}

namespace {
// Nothing refers to this object by name; its effect lies in its constructor. That runs during
// static initialisation, so identity() must not depend on statics of other source files, whose
// order is not defined.
const AnnotationActionHelpers::ProvideTool<DefaultAction> g_pointer(PointerLogic::identity());
}  // namespace

}  // namespace Quarvex
