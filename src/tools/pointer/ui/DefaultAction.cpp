#include "tools/pointer/ui/DefaultAction.h"

#include "common/VindraSettings.h"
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
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QLayout *nested = item->layout()) {
            emptyLayout(nested);
            delete nested;
        } else {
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
    QToolButton *show2D = nullptr;
    QToolButton *showSlice = nullptr;
    QToolButton *show3D = nullptr;
    QComboBox *viewLayout = nullptr;
    QGroupBox *annotatedBox = nullptr;
    QPushButton *singleFrameAnnotated = nullptr;
    QGroupBox *rangeBox = nullptr;
    QCheckBox *onlyOnNonAnnotated = nullptr;
    QPushButton *markAnnotated = nullptr;
    QPushButton *markNotAnnotated = nullptr;
    QLineEdit *commentEdit = nullptr;
    QGroupBox *tagsBox = nullptr;
    QGroupBox *statisticsBox = nullptr;
    QVBoxLayout *statisticsLayout = nullptr;
    QGroupBox *imageInfoBox = nullptr;
    QFormLayout *imageInfoLayout = nullptr;
};

DefaultAction::StatisticsWidget::StatisticsWidget(const QString &title, QWidget *parent)
    : QGroupBox(title, parent)
{
    table = new QTableWidget(this);
    table->verticalHeader()->hide();
    table->horizontalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setColumnCount(8);
    table->setShowGrid(false);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table);

    unitRow = new QWidget(this);
    auto *unitLayout = new QHBoxLayout(unitRow);
    unitLayout->setContentsMargins(0, 0, 0, 0);
    unitLayout->addStretch();
    unitLayout->addWidget(new QLabel(translated("Unit:"), unitRow));
    unitCombo = new QComboBox(unitRow);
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
    table->clearContents();
}

DefaultAction::DefaultAction()
    : m_form(std::make_unique<Form>())
    , m_runner(std::make_unique<Utils::LabelStatisticsRunner>(
          [this](Utils::LabelStatisticsRunner::Kind kind, const StatisticsMap &result) {
              fillTableWithStats(result, kind == Utils::LabelStatisticsRunner::Kind::LabelMap);
          },
          this))
    , m_layerReceiver(std::make_unique<SignalReceiver>())
    , m_imageReceiver(std::make_unique<SignalReceiver>())
{
    auto *manipulator = new Seg::LambdaManipulator(
        [this](bool primary, bool other, const Eigen::Vector3d &world, const GlView &) {
            hover(primary, other, world);
            return false;
        });
    m_hoverObject = std::make_unique<InteractiveObject>(nullptr, manipulator, true);
    VindraSettings::settingsChanged.connect(this, [this] {
        if (dataSet && dataSet->image())
            updateImageInfo(*dataSet->image());
    });
}

DefaultAction::~DefaultAction()
{
    m_labelPopup.reset();
    stopStatsThreads();
    disconnectAll();
}

QIcon DefaultAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("PointerAction.png");
}

int DefaultAction::focusFrame() const
{
    const SharedImageSet *image = dataSet ? dataSet->image() : nullptr;
    return image ? std::max(0, image->selection().focus()) : 0;
}

QWidget *DefaultAction::ui(QWidget *parent)
{
    Form &f = *m_form;
    m_page = new QWidget(parent);
    m_page->setObjectName(QStringLiteral("AnnotationActionDefault"));
    m_page->setWindowTitle(translated("Form"));
    m_page->resize(700, 524);
    auto *layout = new QVBoxLayout(m_page);

    QGroupBox *viewBox = group("groupBox", translated("View Layout"), m_page);
    auto *viewLayout = new QHBoxLayout(viewBox);
    f.show2D = viewButton("Show2DViews", viewBox);
    f.showSlice = viewButton("ShowSliceViews", viewBox);
    f.show3D = viewButton("Show3DView", viewBox);
    f.viewLayout = new QComboBox(viewBox);
    f.viewLayout->setObjectName(QStringLiteral("ViewLayout"));
    for (QWidget *w :
         std::initializer_list<QWidget *>{f.show2D, f.showSlice, f.show3D, f.viewLayout})
        viewLayout->addWidget(w);
    viewLayout->addStretch();
    layout->addWidget(viewBox);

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
    m_frameSelector = new FrameSelector(
        FrameSelector::Options::NextFrames | FrameSelector::Options::PreviousFrames
            | FrameSelector::Options::FrameRange | FrameSelector::Options::AllFrames,
        f.rangeBox);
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

    QGroupBox *commentsBox = group("groupBox_2", translated("Comments"), m_page);
    auto *commentsLayout = new QHBoxLayout(commentsBox);
    f.commentEdit = new QLineEdit(commentsBox);
    f.commentEdit->setObjectName(QStringLiteral("CommentEdit"));
    commentsLayout->addWidget(f.commentEdit);
    layout->addWidget(commentsBox);

    f.tagsBox = group("TagsGroupBox", translated("Tags"), m_page);
    auto *tagsLayout = new QVBoxLayout(f.tagsBox);
    m_tagSelector = new TagSelector(project->tagSystem().tagTypes(), f.tagsBox);
    tagsLayout->addWidget(m_tagSelector);
    layout->addWidget(f.tagsBox);

    f.statisticsBox = group("StatisticsGroupBox", translated("Statistics"), m_page);
    auto *statisticsOuter = new QVBoxLayout(f.statisticsBox);
    f.statisticsLayout = new QVBoxLayout;
    f.statisticsLayout->setObjectName(QStringLiteral("StatisticsLayout"));
    statisticsOuter->addLayout(f.statisticsLayout);
    layout->addWidget(f.statisticsBox);

    f.imageInfoBox = group("ImageInfoGroupBox", translated("Image Information"), m_page);
    f.imageInfoLayout = new QFormLayout(f.imageInfoBox);
    f.imageInfoLayout->setObjectName(QStringLiteral("ImageInfoLayout"));
    layout->addWidget(f.imageInfoBox);
    layout->addStretch();
    f.imageInfoBox->hide();

    QObject::connect(f.singleFrameAnnotated, &QPushButton::toggled, this, [this](bool checked) {
        if (dataSet)
            dataSet->descriptor().considerFrameAnnotated(uint64_t(focusFrame()), checked);
    });
    QObject::connect(f.markAnnotated, &QPushButton::clicked, this, [this] { markRange(true); });
    QObject::connect(f.markNotAnnotated, &QPushButton::clicked, this, [this] { markRange(false); });
    QObject::connect(f.commentEdit, &QLineEdit::editingFinished, this, [this] {
        if (dataSet)
            dataSet->descriptor().requestCommentsChange(m_form->commentEdit->text());
    });
    QObject::connect(m_tagSelector, &TagSelector::changed, this,
                     [this](int index, TagType::Kind, TagValue value) {
                         if (dataSet && index >= 0)
                             dataSet->descriptor().requestTagChange(uint64_t(index), value);
                     });
    project->signalTagsChanged.connect(this, [this] {
        m_tagSelector->refreshAll();
        m_form->tagsBox->setVisible(!project->tagSystem().tagTypes().empty());
    });
    project->signalDescriptorModified.connect(
        this, [this](DataDescriptor *record) { refreshRecord(record); });

    f.tagsBox->setVisible(!project->tagSystem().tagTypes().empty());
    if (project->isReadOnly())
        f.annotatedBox->setEnabled(false);
    setupStatisticsWidgets();

    const std::pair<QToolButton *, const char *> buttons[]
        = {{f.show2D, "IconView2D"}, {f.showSlice, "IconViewMPR"}, {f.show3D, "IconView3D"}};
    for (const auto &[button, icon] : buttons) {
        const QSize size = button->iconSize();
        button->setIconSize(
            QSize(int(std::lround(size.width() * 1.5)), int(std::lround(size.height() * 1.5))));
        button->setChecked(true);
        button->setIcon(QtHelpers::generateMultiSizeIcon(std::string(icon) + ".svg",
                                                         {std::string(icon) + "_disabled.svg"}));
    }
    f.viewLayout->addItem(QtHelpers::generateMultiSizeIcon("IconLayoutRows.svg"),
                          translated("Standard"));
    f.viewLayout->addItem(QtHelpers::generateMultiSizeIcon("IconLayoutFocusPlusStack.svg"),
                          translated("Stacked"));
    f.viewLayout->addItem(QtHelpers::generateMultiSizeIcon("IconLayoutFocusPlusRows.svg"),
                          translated("Focused"));
    f.viewLayout->setCurrentIndex(0);
    QObject::connect(f.show2D, &QToolButton::clicked, this, [this](bool on) { applyView(0, on); });
    QObject::connect(f.showSlice, &QToolButton::clicked, this,
                     [this](bool on) { applyView(1, on); });
    QObject::connect(f.show3D, &QToolButton::clicked, this, [this](bool on) { applyView(2, on); });
    QObject::connect(f.viewLayout, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                     [this](int index) {
                         if (index < 0 || index > 2)
                             return;
                         const Animations::ScopedEnabler animate(true);
                         displayAdapter.setLayoutMode(index);
                     });
    return m_page;
}

void DefaultAction::applyView(int kind, bool checked)
{
    // The change itself is animated; the user's animation setting is restored afterwards rather
    // than left switched off.
    const Animations::ScopedEnabler animate(true);
    if (kind == 0)
        displayAdapter.show2DView(checked);
    else if (kind == 1)
        displayAdapter.showMPRViews(checked);
    else
        displayAdapter.show3DView(checked);
}

void DefaultAction::markRange(bool annotated)
{
    if (!dataSet)
        return;
    const auto [first, last] = m_frameSelector->range(focusFrame());
    for (int frame = first; frame <= last; ++frame) {
        if (m_form->onlyOnNonAnnotated->isChecked() && dataSet->hasData(std::size_t(frame)))
            continue;
        dataSet->descriptor().considerFrameAnnotated(uint64_t(frame), annotated);
    }
}

void DefaultAction::refreshRecord(const DataDescriptor *record)
{
    if (!dataSet || record != &dataSet->descriptor())
        return;
    m_form->commentEdit->setText(record->comments());
    m_tagSelector->refreshValues();
    const bool blocked = m_form->singleFrameAnnotated->blockSignals(true);
    m_form->singleFrameAnnotated->setChecked(
        record->isConsideredAnnotated(std::size_t(focusFrame())));
    m_form->singleFrameAnnotated->blockSignals(blocked);
}

void DefaultAction::configure(const Properties *p)
{
    if (!p || !m_page)
        return;
    bool checked = true;
    if (p->param("Views2D", checked))
        m_form->show2D->setChecked(checked);
    if (p->param("ViewsSlice", checked))
        m_form->showSlice->setChecked(checked);
    if (p->param("Views3D", checked))
        m_form->show3D->setChecked(checked);
    int index = 0;
    if (p->param("ViewsLayout", index))
        m_form->viewLayout->setCurrentIndex(
            index >= 0 && index < m_form->viewLayout->count() ? index : -1);
    if (p->param("frameSelection", index))
        m_frameSelector->setMode(index);
}

void DefaultAction::configuration(Properties *p) const
{
    if (!p || !m_page)
        return;
    p->setParam("Views2D", m_form->show2D->isChecked());
    p->setParam("ViewsSlice", m_form->showSlice->isChecked());
    p->setParam("Views3D", m_form->show3D->isChecked());
    p->setParam("ViewsLayout", m_form->viewLayout->currentIndex());
    p->setParam("frameSelection", m_frameSelector->mode());
}

void DefaultAction::dataSetChanged()
{
    Form &f = *m_form;
    m_imageReceiver->disconnectAll();
    if (!dataSet) {
        f.commentEdit->clear();
        m_tagSelector->setTagValues(nullptr);
        f.imageInfoBox->hide();
        if (m_scalingWarning)
            m_scalingWarning->hide();
        f.annotatedBox->setEnabled(false);
        for (QToolButton *b : {f.show2D, f.showSlice, f.show3D})
            b->setEnabled(false);
        for (StatisticsWidget *box : m_statisticsWidgets) {
            box->unitRow->hide();
            box->channelRow->hide();
        }
        return;
    }
    SharedImageSet &image = *dataSet->image();
    setupStatisticsWidgets();
    const std::pair<QToolButton *, int> kinds[] = {{f.show2D, 0}, {f.showSlice, 1}, {f.show3D, 2}};
    for (const auto &[button, kind] : kinds) {
        const InteractiveViewAdapter first = kind == 0   ? displayAdapter.view2D(0)
                                             : kind == 1 ? displayAdapter.viewSlice(0)
                                                         : displayAdapter.view3D(0);
        const bool accepts = ViewUtils::acceptsData(first, image);
        const int count = kind == 0   ? displayAdapter.number2DViews()
                          : kind == 1 ? displayAdapter.numberSliceViews()
                                      : displayAdapter.number3DViews();
        for (int i = 0; i < count; ++i) {
            const InteractiveViewAdapter view = kind == 0   ? displayAdapter.view2D(i)
                                                : kind == 1 ? displayAdapter.viewSlice(i)
                                                            : displayAdapter.view3D(i);
            view.setVisible(accepts && button->isChecked());
        }
        button->setEnabled(accepts);
    }
    image.selection().signalSelectionChanged.connect(m_imageReceiver.get(), [this] {
        if (!dataSet)
            return;
        startStatsThreads();
        const bool blocked = m_form->singleFrameAnnotated->blockSignals(true);
        m_form->singleFrameAnnotated->setChecked(
            dataSet->descriptor().isConsideredAnnotated(std::size_t(focusFrame())));
        m_form->singleFrameAnnotated->blockSignals(blocked);
    });
    DataDescriptor &record = dataSet->descriptor();
    {
        const bool blocked = f.singleFrameAnnotated->blockSignals(true);
        f.singleFrameAnnotated->setChecked(record.isConsideredAnnotated(std::size_t(focusFrame())));
        f.singleFrameAnnotated->blockSignals(blocked);
    }
    f.annotatedBox->setEnabled(dataSet->isEditable());
    f.rangeBox->setVisible(image.size() > 1);
    m_frameSelector->setSize(image.size());
    f.commentEdit->setText(record.comments());
    m_tagSelector->setTagValues(&record.tags().values());
    m_tagSelector->setReadOnly(!dataSet->isEditable());
    if (project->isReadOnly())
        m_tagSelector->setToolTip(
            translated("Tags cannot be changed when the project is read-only"));
    else if (!project->permissions().canEditData)
        m_tagSelector->setToolTip(translated("You do not have the permission to edit tags"));
    if (project->pixelwise() && m_scalingWarning)
        m_scalingWarning->setVisible(Pointer::hasScalingMatrix(image.matrix()));
    for (StatisticsWidget *box : m_statisticsWidgets)
        refreshChoices(*box);
    updateImageInfo(image);
}

void DefaultAction::updateImageInfo(const SharedImageSet &imageSet)
{
    Form &f = *m_form;
    while (f.imageInfoLayout->count() > 0) {
        QLayoutItem *item = f.imageInfoLayout->takeAt(0);
        delete item->widget();
        delete item;
    }
    const auto *info = imageSet.components().get<ImageInfoDataComponent>();
    if (!VindraSettings().showPatientInformation.value() || !info) {
        f.imageInfoBox->hide();
        return;
    }
    const auto groups = Pointer::imageInformationGroups(*info);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (const Pointer::InfoRow &row : groups[g]) {
            auto *edit = new QLineEdit(row.value, f.imageInfoBox);
            edit->setReadOnly(true);
            edit->setCursorPosition(0);
            f.imageInfoLayout->addRow(row.caption, edit);
        }
        const bool frameOfReference = groups[g].front().caption == "Frame of Reference UID";
        if (!frameOfReference)
            f.imageInfoLayout->addRow(new QWidget(f.imageInfoBox));
    }
    f.imageInfoBox->setVisible(!groups.empty());
}

void DefaultAction::activate()
{
    m_layerReceiver->disconnectAll();
    if (dataSet) {
        if (DataSet::PixelwiseData *layer = dataSet->pixelwise())
            layer->signalDataTimestampChanged.connect(m_layerReceiver.get(),
                                                      [this](uint64_t) { startStatsThreads(); });
        if (auto *annotations = dataSet->geometricAnnotations()) {
            for (Signal<const GeometricAnnotation &, uint64_t, uint64_t> *signal :
                 {&annotations->signalAnnotationAdded, &annotations->signalAnnotationChanged})
                signal->connect(m_layerReceiver.get(), [this](const GeometricAnnotation &, uint64_t,
                                                              uint64_t) { startStatsThreads(); });
            annotations->signalAnnotationRemoved.connect(
                m_layerReceiver.get(),
                [this](GeometricAnnotation, uint64_t, uint64_t) { startStatsThreads(); });
            annotations->signalDataReset.connect(m_layerReceiver.get(),
                                                 [this] { startStatsThreads(); });
        }
    }
    m_form->statisticsBox->setVisible(project->pixelwise() || project->geometricAnnotations());
    for (const InteractiveViewAdapter &view : displayAdapter.views(0))
        if (view.view())
            m_hoverObject->install(*view.view());
    startStatsThreads();
}

void DefaultAction::deactivate()
{
    m_layerReceiver->disconnectAll();
    stopStatsThreads();
    m_labelPopup.reset();
    for (const InteractiveViewAdapter &view : displayAdapter.views(0))
        if (view.view())
            m_hoverObject->uninstall(*view.view());
}

void DefaultAction::hover(bool primaryHeld, bool otherHeld, const Eigen::Vector3d &world)
{
    const DataSet::PixelwiseData *layer = dataSet ? dataSet->pixelwise() : nullptr;
    const Project::PixelwiseLayer *definition = project ? project->pixelwise() : nullptr;
    if (layer && definition && !primaryHeld && !otherHeld && layer->labelMap()) {
        const auto value = Seg::getValueAt(*layer->labelMap(), world);
        if (value && *value != 0) {
            for (const auto &type : definition->types()) {
                if (int(type.value) != int(std::lround(*value)))
                    continue;
                m_labelPopup = UI::getTypePopup(
                    std::move(m_labelPopup), QCursor::pos(), type.name,
                    QColor::fromRgbF(type.color[0], type.color[1], type.color[2], 1.0));
                return;
            }
        }
    }
    m_labelPopup.reset();
}

// ---- Statistics ---------------------------------------------------------------------------

DefaultAction::StatisticsWidget *DefaultAction::segmentationStatsWidget() const
{
    return project && project->pixelwise() && !m_statisticsWidgets.empty()
               ? m_statisticsWidgets.front()
               : nullptr;
}

DefaultAction::StatisticsWidget *DefaultAction::boundingBoxStatisticsWidget() const
{
    if (!project || !project->geometricAnnotations())
        return nullptr;
    const std::size_t index = project->pixelwise() ? 1 : 0;
    return index < m_statisticsWidgets.size() ? m_statisticsWidgets[index] : nullptr;
}

void DefaultAction::setupStatisticsWidgets()
{
    if (!dataSet)
        return;
    emptyLayout(m_form->statisticsLayout);
    m_statisticsWidgets.clear();
    const SharedImage *focus = dataSet->image() ? dataSet->image()->get(-1) : nullptr;
    const bool channels = focus && focus->descriptor().channels > 1;
    auto addBox = [&](const QString &title) {
        auto *box = new StatisticsWidget(title);
        QObject::connect(box->unitCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                         [this] { startStatsThreads(); });
        QObject::connect(box->channelCombo, QOverload<int>::of(&QComboBox::currentIndexChanged),
                         this, [this] { startStatsThreads(); });
        box->channelRow->setVisible(channels);
        m_form->statisticsBox->show();
        m_form->statisticsLayout->addWidget(box);
        QObject::connect(box->table, &QTableWidget::cellClicked, this,
                         [this](int row, int) { rowClicked(row); });
        m_statisticsWidgets.push_back(box);
    };
    if (project->pixelwise())
        addBox(translated("Segmentations"));
    if (project->geometricAnnotations())
        addBox(translated("Bounding Boxes"));
    m_scalingWarning = new QLabel(translated(
        "Warning: This dataset has a scaling matrix - the area/volumes take it into account."));
    m_scalingWarning->setWordWrap(true);
    m_form->statisticsLayout->addWidget(m_scalingWarning);
    m_scalingWarning->hide();
    m_statisticsHint = new QLabel(translated("Create annotations to display statistics."));
    m_statisticsHint->setWordWrap(true);
    m_form->statisticsLayout->addWidget(m_statisticsHint);
    m_statisticsHint->hide();
}

void DefaultAction::refreshChoices(StatisticsWidget &box)
{
    const SharedImageSet &image = *dataSet->image();
    if (const auto *mapping = image.components().get<RealWorldMappingDataComponent>()) {
        box.unitCombo->clear();
        box.unitCombo->addItem(translated("Intensity"));
        for (const auto &entry : mapping->getMappings())
            if (!entry.unit.empty())
                box.unitCombo->addItem(QString::fromStdString(entry.unit));
        box.unitRow->setVisible(box.unitCombo->count() > 1);
    } else {
        box.unitRow->hide();
    }
    const SharedImage *focus = image.get(-1);
    const int channels = focus ? focus->descriptor().channels : 1;
    box.channelRow->setVisible(channels >= 2);
    if (channels > 1) {
        box.channelCombo->clear();
        for (int c = 0; c < channels; ++c)
            box.channelCombo->addItem(QString::number(c));
    }
}

void DefaultAction::refreshHint()
{
    if (!m_statisticsHint)
        return;
    bool anyVisible = false;
    for (StatisticsWidget *box : m_statisticsWidgets)
        anyVisible = anyVisible || !box->isHidden();
    m_statisticsHint->setVisible(!anyVisible);
}

void DefaultAction::startStatsThreads()
{
    if (!active || !dataSet || (!project->pixelwise() && !project->geometricAnnotations())) {
        refreshHint();
        return;
    }
    StatisticsWidget *choices = segmentationStatsWidget();
    if (!choices)
        choices = boundingBoxStatisticsWidget();
    if (!choices) {
        refreshHint();
        return;
    }
    SharedImageSet &image = *dataSet->image();
    const SharedImage *focus = image.get(-1);
    if (!focus) {
        refreshHint();
        return;
    }
    Utils::LabelStatisticsRunner::Request request;
    request.image = &image;
    // The unit choice counts only while its row is offered: entry 0 keeps the stored values,
    // entry i uses the image's i-th named mapping. Whether the page is on screen plays no part.
    request.mappingIndex
        = !choices->unitRow->isHidden() ? choices->unitCombo->currentIndex() - 1 : -1;
    request.channel
        = !choices->channelRow->isHidden() ? std::max(0, choices->channelCombo->currentIndex()) : 0;
    if (project->pixelwise() && dataSet->pixelwise())
        request.labelMap = dataSet->pixelwise()->labelMap();
    if (project->geometricAnnotations()) {
        Utils::LabelledBoxes boxes;
        if (const auto *annotations = dataSet->geometricAnnotations()) {
            const std::size_t frame = std::size_t(focusFrame());
            if (frame < annotations->data().size())
                for (const GeometricAnnotation &a : annotations->data()[frame])
                    if (const auto *box = std::get_if<Geometry::AlignedBox>(&a.geometry))
                        boxes.emplace_back(*box, std::size_t(a.type + 1));
        }
        request.boxes = std::move(boxes);
    }
    const ImageDescriptor &d = focus->descriptor();
    const uint64_t values
        = uint64_t(d.width) * uint64_t(d.height) * uint64_t(d.slices) * uint64_t(d.channels);
    if (values > Utils::LabelStatisticsRunner::kSynchronousLimit) {
        for (StatisticsWidget *box : m_statisticsWidgets) {
            box->show();
            box->clear();
            box->table->setRowCount(1);
            auto *item = new QTableWidgetItem(translated("Computing..."));
            item->setFlags(Qt::ItemIsEnabled);
            box->table->setItem(0, 0, item);
        }
    }
    m_runner->start(request);
    refreshHint();
}

void DefaultAction::stopStatsThreads()
{
    if (m_runner)
        m_runner->stop();
}

void DefaultAction::fillTableWithStats(const StatisticsMap &statistics, bool labelMap)
{
    StatisticsWidget *box = labelMap ? segmentationStatsWidget() : boundingBoxStatisticsWidget();
    if (!box)
        return;
    if (statistics.empty()) {
        box->hide();
        refreshHint();
        return;
    }
    box->clear();
    box->show();
    refreshHint();
    if (!dataSet || (!project->pixelwise() && !project->geometricAnnotations()))
        return;
    std::vector<Pointer::Candidate> candidates;
    if (labelMap && project->pixelwise())
        candidates = Pointer::labelCandidates(*project->pixelwise());
    else if (!labelMap && project->geometricAnnotations())
        candidates = Pointer::annotationCandidates(*project->geometricAnnotations());
    const auto rows = Pointer::statisticsRows(statistics, candidates, *dataSet->image());
    QTableWidget &table = *box->table;
    table.setRowCount(int(rows.size()) + 1);
    const QString headers[]
        = {QString(),          translated("Name"), Pointer::sizeHeader(*dataSet->image()),
           translated("Mean"), translated("SD"),   translated("Min"),
           translated("Max"),  QString()};
    for (int c = 0; c < 8; ++c) {
        auto *item = new QTableWidgetItem(headers[c]);
        item->setFlags(Qt::NoItemFlags);
        item->setTextAlignment(Qt::AlignVCenter | (c == 1 ? Qt::AlignLeft : Qt::AlignHCenter));
        table.setItem(0, c, item);
    }
    auto *toggle = new QToolButton(box);
    toggle->setIcon(QtHelpers::generateMultiSizeIcon("arrow-right.png", {"IconArrowRight.svg"}));
    toggle->setStyleSheet(QStringLiteral("QToolButton { padding: 2px; }"));
    table.setCellWidget(0, 7, toggle);
    int r = 1;
    for (const Pointer::StatisticsRow &row : rows) {
        auto *swatch = new QTableWidgetItem;
        QPixmap pixmap(48, 48);
        pixmap.fill(QColor::fromRgbF(row.label.color[0], row.label.color[1], row.label.color[2],
                                     row.label.color[3]));
        swatch->setIcon(QIcon(pixmap));
        auto *name = new QTableWidgetItem(row.label.name);
        name->setData(257, QVariant::fromValue(QList<double>{row.position.x(), row.position.y(),
                                                             row.position.z()}));
        const QString values[] = {row.size, row.mean, row.sd, row.min, row.max};
        table.setItem(r, 0, swatch);
        table.setItem(r, 1, name);
        for (int c = 0; c < 5; ++c) {
            auto *item = new QTableWidgetItem(values[c]);
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table.setItem(r, 2 + c, item);
        }
        for (int c = 0; c < 7; ++c)
            table.item(r, c)->setFlags(Qt::ItemIsEnabled);
        ++r;
    }
    table.showColumn(3);
    table.showColumn(4);
    table.hideColumn(5);
    table.hideColumn(6);
    QObject::connect(toggle, &QToolButton::clicked, this, [&table] {
        const bool meanHidden = table.isColumnHidden(3);
        table.setColumnHidden(3, !meanHidden);
        table.setColumnHidden(4, !meanHidden);
        table.setColumnHidden(5, meanHidden);
        table.setColumnHidden(6, meanHidden);
    });
}

void DefaultAction::rowClicked(int row)
{
    if (!dataSet)
        return;
    auto *box = dynamic_cast<StatisticsWidget *>(sender() ? sender()->parent() : nullptr);
    QTableWidget *table = box ? box->table : qobject_cast<QTableWidget *>(sender());
    if (!table)
        return;
    const QTableWidgetItem *item = table->item(row, 1);
    if (!item || !item->data(257).canConvert<QList<double>>())
        return;
    const QList<double> pixel = item->data(257).value<QList<double>>();
    if (pixel.size() < 3)
        return;
    const Eigen::Vector3d world
        = dataSet->image()->get(-1)->pixelToWorld(Eigen::Vector3d(pixel[0], pixel[1], pixel[2]));
    Seg::centerSliceViewsAt(displayAdapter, world, nullptr, true, nullptr);
}

namespace {
const AnnotationActionHelpers::ProvideBuiltin<DefaultAction>
    g_pointerProvided(AnnotationActionHelpers::BuiltinAction::Pointer);
}  // namespace

}  // namespace Quarvex
