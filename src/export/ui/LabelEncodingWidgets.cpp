/*
 * Builds the widgets that set which number each label gets in an export: pages for pixelwise
 * layers, for geometric annotation layers and for tag combinations, and a stack showing one page
 * at a time. A page keeps its choices as plain data beside its controls. setState() writes that
 * data and then emits a signal on which the bound controls show it again; a user's change goes the
 * other way, into the data and out as edited(), which the stack passes on. state() reads the
 * controls themselves. The stack's page order has to agree with the page list of LabelEncoding,
 * because page indexes are looked up in it.
 */
#include "export/ui/LabelEncodingWidgets.h"

#include "common/ui/SettingBinding.h"
#include "export/LabelEncoding.h"
#include "views/database/ui/FilterWidgets.h"

#include <Quarvex/Qt/QtHelpers.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Quarvex::Export {

namespace {

using Geometric = Encodings::GeometricAnnotationsEncodingOptions;

/// A page stack as large as the page it shows, not as its largest page.
class CurrentPageStack final : public QStackedWidget
{
public:
    using QStackedWidget::QStackedWidget;
    // An empty stack returns the invalid size, which Qt layouts take as no preference.
    QSize sizeHint() const override
    {
        return currentWidget() ? currentWidget()->sizeHint() : QSize(-1, -1);
    }
    // The minimum has to follow the shown page too, or the largest hidden page would still hold
    // the layout open.
    QSize minimumSizeHint() const override { return sizeHint(); }
};

/// A row widget holding the widgets in order; null stands for a stretch.
QWidget *addRow(QVBoxLayout *layout, std::initializer_list<QWidget *> widgets)
{
    // The row is created without a parent; adding it to the layout gives it one and so an owner.
    // Callers keep the returned widget when they need to show or hide the label and its control
    // together.
    auto *row = new QWidget;
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    for (QWidget *widget : widgets) {
        if (widget)
            rowLayout->addWidget(widget);
        else
            rowLayout->addStretch();
    }
    layout->addWidget(row);
    return row;
}

QLabel *swatch(const Eigen::Vector4d &rgba)
{
    auto *label = new QLabel;
    QPixmap pixmap(16, 16);
    pixmap.fill(QtHelpers::convertToQColor(rgba));
    label->setPixmap(pixmap);
    return label;
}

QSpinBox *valueBox(int value)
{
    auto *box = new QSpinBox;
    // Values are stored as uint8_t, so this range keeps the later casts from wrapping. A larger
    // start value is clamped: 300 becomes 255.
    box->setRange(0, 255);
    box->setValue(value);
    return box;
}

/// A value box showing the value `access()` returns a reference to: the page's `shown` signal
/// shows it again, and the user's change sets it and runs `edited`.
template <class Access, class Edited>
void bindValue(QSpinBox *box, Signal<> &shown, Access access, Edited edited)
{
    // The accessor runs again at each read and write instead of a reference being kept, so the
    // value may move, for example when its vector is assigned anew.
    UI::bind(box, UI::Field<int>{shown, [access] { return int(access()); },
                                 [access, edited](int changed) {
                                     access() = uint8_t(changed);
                                     edited();
                                 }});
}

/// One row of a value grid: swatch, bold name, connector text, value box, spacer.
void addValueRow(QGridLayout *grid, int row, const Eigen::Vector4d &color, const QString &name,
                 const QString &firstConnector, QSpinBox *value)
{
    grid->addWidget(swatch(color), row, 0);
    // The label reads its text as rich text, so the name is escaped; otherwise a name such as
    // "a<b" would be parsed as markup.
    grid->addWidget(new QLabel(QStringLiteral("<b>%1</b>").arg(name.toHtmlEscaped())), row, 1);
    auto *connector = new QLabel(row == 0 ? firstConnector : QStringLiteral("--"));
    connector->setAlignment(Qt::AlignCenter);
    grid->addWidget(connector, row, 2);
    grid->addWidget(value, row, 3);
    // The expanding spacer takes the spare width, which keeps the other columns packed to the
    // left.
    grid->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding), row, 4);
}

}  // namespace

// ---- PixelwiseEncodingWidget ----------------------------------------------------------------

PixelwiseEncodingWidget::PixelwiseEncodingWidget(const Project::PixelwiseLayer &layer,
                                                 QWidget *parent)
    : QWidget(parent)
{
    auto *grid = new QGridLayout(this);
    int row = 0;
    for (const auto &label : layer.types()) {
        QSpinBox *box = valueBox(label.value);
        addValueRow(grid, row++, label.color, label.name, tr(" will be encoded with the value "),
                    box);
        m_values.push_back(box);
        // The value is read back from the box, so a number the box clamped is the same in the
        // state and on screen.
        m_state.values.push_back(uint8_t(box->value()));
    }
    // The index is captured, not an address, and the controls are bound once the vector is full,
    // so each index is valid from the first read.
    for (size_t i = 0; i < m_values.size(); ++i)
        bindValue(
            m_values[i], m_stateShown, [this, i]() -> uint8_t & { return m_state.values[i]; },
            [this] { Q_EMIT edited(); });
}

void PixelwiseEncodingWidget::setState(const Encodings::PixelwiseEncodingOptions &state)
{
    // The bound boxes index the state's values by position. A state with a different number of
    // values, as from another layer, is dropped whole, since a shorter one would be read past its
    // end.
    if (state.values.size() != m_values.size())
        return;
    // The state has to be in place before the signal, because the boxes read it while the signal
    // is being emitted.
    m_state = state;
    m_stateShown.emitSignal();
}

Encodings::PixelwiseEncodingOptions PixelwiseEncodingWidget::state() const
{
    Encodings::PixelwiseEncodingOptions state;
    for (const QSpinBox *box : m_values)
        state.values.push_back(uint8_t(box->value()));
    return state;
}

// ---- GeometricAnnotationsEncodingWidget -----------------------------------------------------

GeometricAnnotationsEncodingWidget::GeometricAnnotationsEncodingWidget(
    const Project::AnnotationLayer &layer, QWidget *parent)
    : QWidget(parent)
    , m_mode(new QComboBox)
    , m_radius(new QDoubleSpinBox)
    , m_sharp(new QCheckBox)
{
    // The kinds stay parallel to the value boxes created below: entry i of both belongs to type i
    // of the layer. showMode() relies on that.
    for (const auto &type : layer.types())
        m_kinds.push_back(type.kind);
    // Each entry carries its mode number as data. The offered modes depend on the layer, so an
    // entry's index need not equal its mode.
    for (Geometric::Mode mode : LabelEncoding::offeredModes(m_kinds))
        m_mode->addItem(LabelEncoding::modeTitle(mode), int(mode));
    m_radius->setValue(5.0);
    m_radius->setSuffix(QStringLiteral("mm"));

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    addRow(layout, {new QLabel(tr("Encode")), m_mode, nullptr});
    // The explanations are stored by mode number but laid out in the order of the loop. Mode 4,
    // for instance, is added fourth and stored at index 4, where showMode() finds it.
    m_explanations.resize(6);
    for (int mode : {1, 0, 2, 4, 3, 5}) {
        auto *text = new QLabel(LabelEncoding::modeExplanation(Geometric::Mode(mode)));
        text->setWordWrap(true);
        m_explanations[size_t(mode)] = text;
        layout->addWidget(text);
    }
    m_radiusRow = addRow(layout, {new QLabel(tr("Radius")), m_radius, nullptr});
    m_sharpRow = addRow(layout, {new QLabel(tr("Sharp")), m_sharp, nullptr});
    auto *gridHolder = new QWidget;
    auto *grid = new QGridLayout(gridHolder);
    grid->setContentsMargins(0, 6, 0, 0);
    int row = 0;
    for (const auto &type : layer.types()) {
        // Default values count up from 1 in the order of the types, so the third type starts with
        // 3.
        QSpinBox *box = valueBox(row + 1);
        addValueRow(grid, row++, type.color, type.name, tr(" will be encoded with the value "),
                    box);
        m_values.push_back(box);
    }
    layout->addWidget(gridHolder);
    // Needs the explanations, both option rows and the value boxes, so it comes after all of them.
    // Binding comes last, so that setting the start values above does not count as an edit.
    showMode();
    bindControls();
}

void GeometricAnnotationsEncodingWidget::bindControls()
{
    // The state is seeded from the controls, so that the bindings start from what is on screen.
    // The values are appended, so this may run only once per widget.
    m_state.mode = currentMode();
    m_state.radius = m_radius->value();
    m_state.sharp = m_sharp->isChecked();
    for (const QSpinBox *box : m_values)
        m_state.values.push_back(uint8_t(box->value()));
    const auto edit = [this] { Q_EMIT edited(); };
    for (size_t i = 0; i < m_values.size(); ++i)
        bindValue(
            m_values[i], m_stateShown, [this, i]() -> uint8_t & { return m_state.values[i]; },
            edit);
    UI::bind(
        m_mode,
        UI::Field<int>{m_stateShown, [this] { return int(m_state.mode); },
                       [this](int mode) {
                           // The state and the visible rows are brought up to date before edited()
                           // goes out, so listeners find the page already matching the new mode.
                           m_state.mode = Geometric::Mode(mode);
                           showMode();
                           Q_EMIT edited();
                       }},
        qOverload<int>(&QComboBox::currentIndexChanged),
        [](QComboBox *combo, int mode) {
            // Looks the mode up by its data, not by its index; a mode without an entry leaves the
            // selection alone.
            const int index = combo->findData(mode);
            if (index >= 0)
                combo->setCurrentIndex(index);
        },
        [this](QComboBox *) { return int(currentMode()); });
    UI::bind(m_radius, UI::Field<double>{m_stateShown, [this] { return m_state.radius; },
                                         [this](double radius) {
                                             m_state.radius = radius;
                                             Q_EMIT edited();
                                         }});
    UI::bind(m_sharp, UI::Field<bool>{m_stateShown, [this] { return m_state.sharp; },
                                      [this](bool sharp) {
                                          m_state.sharp = sharp;
                                          Q_EMIT edited();
                                      }});
}

Geometric::Mode GeometricAnnotationsEncodingWidget::currentMode() const
{
    // A combo box without a selection, as when no mode is offered, counts as mode 0.
    return Geometric::Mode(m_mode->currentIndex() < 0 ? 0 : m_mode->currentData().toInt());
}

void GeometricAnnotationsEncodingWidget::showMode()
{
    // Shows the one explanation whose index is the mode number, and the radius and sharpness rows
    // only for modes that use them.
    const Geometric::Mode mode = currentMode();
    for (size_t i = 0; i < m_explanations.size(); ++i)
        m_explanations[i]->setVisible(int(i) == int(mode));
    m_radiusRow->setVisible(LabelEncoding::modeUsesRadius(mode));
    m_sharpRow->setVisible(LabelEncoding::modeUsesSharpness(mode));
    // A mode encodes one kind of annotation, so only boxes of types of that kind can be edited.
    // The others are disabled but keep their values, which state() still returns.
    for (size_t i = 0; i < m_values.size(); ++i)
        m_values[i]->setEnabled(m_kinds[i] == LabelEncoding::modeKind(mode));
}

void GeometricAnnotationsEncodingWidget::setState(const Geometric &state)
{
    // A mode the layer does not offer and values of another layer leave the shown ones.
    if (m_mode->findData(int(state.mode)) >= 0)
        m_state.mode = state.mode;
    // Sizes must match because the bound boxes index this vector by position.
    if (state.values.size() == m_values.size())
        m_state.values = state.values;
    m_state.radius = state.radius;
    m_state.sharp = state.sharp;
    m_stateShown.emitSignal();
    // The rows are updated here because the combo box's binding calls showMode() only from its
    // setter, which handles the user's changes.
    showMode();
}

Geometric GeometricAnnotationsEncodingWidget::state() const
{
    Geometric state;
    state.mode = currentMode();
    state.radius = m_radius->value();
    state.sharp = m_sharp->isChecked();
    for (const QSpinBox *box : m_values)
        state.values.push_back(uint8_t(box->value()));
    return state;
}

// ---- TagsEncodingWidget ---------------------------------------------------------------------

TagsEncodingWidget::TagsEncodingWidget(const Project &project, QWidget *parent)
    : QWidget(parent)
    , m_project(project)
    , m_container(new QWidget)
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->addWidget(m_container);
    // With no rows yet, this lays out just the button that adds one.
    rebuildGrid();
}

TagsEncodingWidget::~TagsEncodingWidget() = default;

// Creates the row's controls and bindings but does not place them: they have no parent until
// rebuildGrid() runs, so callers follow up with that call.
void TagsEncodingWidget::addRow(int value)
{
    Row row;
    row.value = valueBox(value);
    row.filter = new TagFilterDropDown(m_project.tagSystem().tagTypes(), tr("Tags combination"));
    row.matching = new QLabel;
    // The state is shared between the row and its bindings. Rows move when the vector grows, and a
    // removed row's controls live on until the event loop deletes them; the bindings hold the
    // state alive and at a fixed address through both.
    row.state = std::make_shared<Encodings::TagsEncodingOptions::Encoding>();
    row.state->value = uint8_t(row.value->value());
    const auto edit = [this] { Q_EMIT edited(); };
    bindValue(
        row.value, m_stateShown, [state = row.state]() -> uint8_t & { return state->value; }, edit);
    UI::bind(
        row.filter,
        UI::Field<TagFilterState>{m_stateShown, [state = row.state] { return state->filter; },
                                  [state = row.state, edit](const TagFilterState &filter) {
                                      state->filter = filter;
                                      edit();
                                  }},
        &TagFilterDropDown::filtersChanged,
        [](TagFilterDropDown *filter, const TagFilterState &state) {
            // The filter is set only when it differs, so showing an unchanged state leaves the
            // control untouched.
            if (filter->state() != state)
                filter->setState(state);
        },
        [](TagFilterDropDown *filter) { return filter->state(); });
    m_rows.push_back(row);
}

// Takes the row out of the list and retires its controls; an index past the end does nothing. The
// grid still has its old layout afterwards, so callers run rebuildGrid() once they are done.
void TagsEncodingWidget::removeRow(size_t index)
{
    if (index >= m_rows.size())
        return;
    // A copy, because erasing destroys the element while its control pointers are still needed
    // below.
    const Row row = m_rows[index];
    m_rows.erase(m_rows.begin() + std::ptrdiff_t(index));
    // The click that asks for this may come from inside the row's own grid.
    for (QWidget *widget : {static_cast<QWidget *>(row.value), static_cast<QWidget *>(row.filter),
                            static_cast<QWidget *>(row.matching)})
        widget->hide();
    // Deletion waits for the event loop, which is why the controls were hidden first: they would
    // otherwise stay visible until then.
    row.value->deleteLater();
    row.filter->deleteLater();
    row.matching->deleteLater();
}

void TagsEncodingWidget::rebuildGrid()
{
    // Moves the rows' own controls out of the container first. The sweep below discards every
    // widget still in it, meant for the captions and buttons that are made anew each time.
    for (const Row &row : m_rows) {
        row.value->setParent(this);
        row.filter->setParent(this);
        row.matching->setParent(this);
    }
    // The children include the layout, which is not a widget and is deleted separately. Widgets
    // are deleted later, not now, since this may run inside the click handler of one of these
    // buttons.
    for (QObject *child : m_container->children())
        if (child->isWidgetType()) {
            static_cast<QWidget *>(child)->hide();
            child->deleteLater();
        }
    // A widget accepts a new layout only after its old one is gone. Deleting the layout leaves the
    // widgets it arranged alive.
    delete m_container->layout();
    auto *grid = new QGridLayout(m_container);
    grid->setHorizontalSpacing(10);
    for (size_t r = 0; r < m_rows.size(); ++r) {
        const int row = int(r);
        grid->addWidget(new QLabel(tr("<b>Label</b>")), row, 0);
        grid->addWidget(m_rows[r].value, row, 1);
        auto *connector
            = new QLabel(r == 0 ? tr(" will be assigned to datasets with ") : QStringLiteral("--"));
        connector->setAlignment(Qt::AlignCenter);
        grid->addWidget(connector, row, 2);
        grid->addWidget(m_rows[r].filter, row, 3);
        grid->addWidget(m_rows[r].matching, row, 4);
        // Changing a widget's parent hides it, so the reused controls have to be shown explicitly.
        m_rows[r].value->show();
        m_rows[r].filter->show();
        m_rows[r].matching->show();
        // The first row gets no remove button, so the user cannot delete the last combination.
        if (r > 0) {
            auto *remove = new QToolButton;
            remove->setObjectName(QStringLiteral("removeTagRow"));
            remove->setIcon(QtHelpers::generateMultiSizeIcon("IconBin.png"));
            remove->setIconSize(QSize(12, 12));
            remove->setToolTip(tr("Remove this combination"));
            // The row is identified by its filter and searched for on the click, so the handler
            // does not depend on a row number that removals shift.
            TagFilterDropDown *filter = m_rows[r].filter;
            connect(remove, &QToolButton::clicked, this, [this, filter] {
                for (size_t i = 0; i < m_rows.size(); ++i)
                    if (m_rows[i].filter == filter) {
                        removeRow(i);
                        break;
                    }
                // The grid is rebuilt before edited() is emitted, so listeners see the rows as
                // they now are.
                rebuildGrid();
                edited();
            });
            grid->addWidget(remove, row, 5);
        }
        grid->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding), row, 6);
    }
    auto *add = new QToolButton;
    add->setObjectName(QStringLiteral("addTagRow"));
    add->setIcon(QtHelpers::generateMultiSizeIcon("IconAdd.png"));
    add->setIconSize(QSize(12, 12));
    add->setToolTip(tr("Add a tags combination"));
    connect(add, &QToolButton::clicked, this, [this] {
        // The start value follows the number of rows, not the values in use: with two rows present
        // the new one gets 3.
        addRow(int(m_rows.size()) + 1);
        rebuildGrid();
        edited();
    });
    grid->addWidget(add, int(m_rows.size()), 0);
}

void TagsEncodingWidget::setState(const Encodings::TagsEncodingOptions &state)
{
    // Rows are recreated only when their number changes; otherwise the existing controls stay and
    // just show new contents.
    const bool rebuild = state.encodings.size() != m_rows.size();
    if (rebuild) {
        while (!m_rows.empty())
            removeRow(m_rows.size() - 1);
        for (size_t i = 0; i < state.encodings.size(); ++i)
            addRow(state.encodings[i].value);
    }
    // Assigns the contents, not the pointer: the bindings hold the same object and would not
    // notice a replaced one.
    for (size_t i = 0; i < m_rows.size(); ++i)
        *m_rows[i].state = state.encodings[i];
    // New rows take on their filters and values here, before the grid places and shows them.
    m_stateShown.emitSignal();
    if (rebuild)
        rebuildGrid();
}

Encodings::TagsEncodingOptions TagsEncodingWidget::state() const
{
    Encodings::TagsEncodingOptions state;
    for (const Row &row : m_rows)
        state.encodings.push_back({row.filter->state(), uint8_t(row.value->value())});
    return state;
}

void TagsEncodingWidget::setMatchCounts(const std::vector<int> &counts)
{
    // Counts belong to rows by position, and a row without one shows no text. Three rows with the
    // counts 4 and 7 read "(4 matching)", "(7 matching)" and nothing.
    for (size_t i = 0; i < m_rows.size(); ++i)
        m_rows[i].matching->setText(i < counts.size() ? tr("(%1 matching)").arg(counts[i])
                                                      : QString());
}

// ---- MasterLabelEncodingWidget --------------------------------------------------------------

MasterLabelEncodingWidget::MasterLabelEncodingWidget(const Project &project, QWidget *parent)
    : QWidget(parent)
    , m_project(project)
    , m_typeButton(new QPushButton)
    , m_stack(new CurrentPageStack)
    , m_tags(new TagsEncodingWidget(project, this))
{
    m_typeButton->setObjectName(QStringLiteral("encodingTypeButton"));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_selectorRow = addRow(layout, {new QLabel(tr("Select the type of annotation to be encoded ")),
                                    m_typeButton, nullptr});
    m_selectorRow->hide();
    layout->addWidget(m_stack);
    m_tags->hide();
    connect(m_typeButton, &QPushButton::clicked, this, [this] { openTypeMenu(); });
    connect(m_stack, &QStackedWidget::currentChanged, this, [this](int page) {
        // The stack reports page -1 when its last page is removed, and there is no type to name
        // then.
        if (page < 0)
            return;
        m_typeButton->setText(LabelEncoding::typeTitle(m_project, activeExportType()));
    });
    connect(m_tags, &TagsEncodingWidget::edited, this, [this] { edited(); });
    // Runs last because it uses the selector row, the stack and the button set up above.
    resetWidgets();
}

// Rebuilds the pages from the project's present layers. Layer pages are new and start with default
// values, while the tags page is reused and keeps its rows.
void MasterLabelEncodingWidget::resetWidgets()
{
    // The stack's page changes on the way only retitle the type button, as the end does.
    while (m_stack->count() > 0)
        m_stack->removeWidget(m_stack->widget(0));
    // Removing a page from the stack does not delete it, so the layer pages are deleted here,
    // before their pointers are cleared.
    for (QWidget *page : m_pixelwise)
        delete page;
    for (QWidget *page : m_annotations)
        delete page;
    m_pixelwise.clear();
    m_annotations.clear();
    // The tags page is taken back from the stack as a hidden child, since it is kept even when the
    // project does not offer it.
    m_tags->setParent(this);
    m_tags->hide();

    // Pages go in as pixelwise layers, geometric layers, then tags. With two pixelwise layers and
    // one geometric layer they are pages 0 and 1, page 2, and page 3 for tags. openTypeMenu()
    // computes its page numbers from the same order.
    for (const auto &layer : m_project.pixelwiseLayers()) {
        auto *page = new PixelwiseEncodingWidget(*layer);
        connect(page, &PixelwiseEncodingWidget::edited, this, [this] { edited(); });
        m_pixelwise.push_back(page);
        m_stack->addWidget(page);
    }
    for (const auto &layer : m_project.geometricAnnotationLayers()) {
        auto *page = new GeometricAnnotationsEncodingWidget(*layer);
        connect(page, &GeometricAnnotationsEncodingWidget::edited, this, [this] { edited(); });
        m_annotations.push_back(page);
        m_stack->addWidget(page);
    }
    if (LabelEncoding::hasTagsPage(m_project))
        m_stack->addWidget(m_tags);
    // With fewer than two pages there is nothing to choose, so the selector stays hidden.
    m_selectorRow->setVisible(m_stack->count() >= 2);
    m_stack->setCurrentIndex(0);
    // Set directly because an empty stack reports no page change that would update the title.
    m_typeButton->setText(LabelEncoding::typeTitle(m_project, activeExportType()));
}

void MasterLabelEncodingWidget::setState(const Encodings &state)
{
    // Layers are matched by position up to the shorter list; pages without an entry in the state
    // keep their values.
    for (size_t i = 0; i < std::min(state.pixelwise.size(), m_pixelwise.size()); ++i)
        m_pixelwise[i]->setState(state.pixelwise[i]);
    for (size_t j = 0; j < std::min(state.geometricAnnotations.size(), m_annotations.size()); ++j)
        m_annotations[j]->setState(state.geometricAnnotations[j]);
    // Tags are taken only from a state with exactly one entry, which is the form state() produces.
    if (state.tags.size() == 1)
        m_tags->setState(state.tags.front());
    // A type without a page in this project leaves the shown page as it is.
    if (const auto page = LabelEncoding::pageIndex(m_project, state.activeExportType))
        showPage(*page);
}

Encodings MasterLabelEncodingWidget::state() const
{
    Encodings state;
    for (const PixelwiseEncodingWidget *page : m_pixelwise)
        state.pixelwise.push_back(page->state());
    for (const GeometricAnnotationsEncodingWidget *page : m_annotations)
        state.geometricAnnotations.push_back(page->state());
    // Added even when the tags page is not in the stack, so the tag rows survive a round trip
    // through setState().
    state.tags.push_back(m_tags->state());
    state.activeExportType = activeExportType();
    return state;
}

Encodings::ActiveExportType MasterLabelEncodingWidget::activeExportType() const
{
    const int page = m_stack->currentIndex();
    if (page < 0)
        return {NoExportType, 0};
    const auto all = LabelEncoding::pages(m_project);
    // The list is built from the project on each call, while the stack changes only in
    // resetWidgets(). A page beyond the list's end yields a default type instead of an access out
    // of range.
    return size_t(page) < all.size() ? all[size_t(page)] : Encodings::ActiveExportType{};
}

bool MasterLabelEncodingWidget::showPage(int page)
{
    // Returns whether the page really changed, so that openTypeMenu() does not report choosing the
    // current page as an edit.
    if (page == m_stack->currentIndex() || page < 0 || page >= m_stack->count())
        return false;
    m_stack->setCurrentIndex(page);
    // The stack's size hint depends on its current page, so the surrounding layout is told to ask
    // for it again.
    updateGeometry();
    return true;
}

void MasterLabelEncodingWidget::openTypeMenu()
{
    const size_t labelLayers = m_pixelwise.size();
    const size_t annotationLayers = m_annotations.size();
    const bool tags = LabelEncoding::hasTagsPage(m_project);
    // Counts how many kinds of annotation have at least one page, each comparison adding 0 or 1.
    const int kinds = (labelLayers > 0) + (annotationLayers > 0) + (tags ? 1 : 0);
    const bool severalLayers = m_project.hasMultipleLayers();
    const int current = m_stack->currentIndex();

    QMenu menu(this);
    const auto addEntry = [this, current](QMenu *into, const QString &text, int page) {
        QAction *action = into->addAction(text);
        // Only the current page's entry is checkable, so it alone shows a mark.
        if (page == current) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        connect(action, &QAction::triggered, this, [this, page] {
            if (showPage(page))
                Q_EMIT edited();
        });
    };
    const auto addKind = [&](size_t count, int firstPage, const QString &title,
                             const std::function<QString(size_t)> &layerName) {
        if (count == 0)
            return;
        // Without several layers a kind needs no layer names, so its title itself becomes the
        // entry.
        if (!severalLayers) {
            addEntry(&menu, title, firstPage);
            return;
        }
        // Submenus appear only when there are kinds to tell apart; a single kind lists its layers
        // directly in the menu.
        QMenu *into = kinds > 1 ? menu.addMenu(title) : &menu;
        for (size_t i = 0; i < count; ++i)
            addEntry(into, layerName(i), firstPage + int(i));
    };
    addKind(labelLayers, 0, tr("Pixelwise Segmentation"),
            [this](size_t i) { return m_project.pixelwise(i)->name(); });
    // Geometric pages follow the pixelwise ones, so their numbers start at the count of pixelwise
    // layers: with two of those, the first geometric layer is page 2.
    addKind(annotationLayers, int(labelLayers), tr("Geometric Annotations"),
            [this](size_t i) { return m_project.geometricAnnotations(i)->name(); });
    if (tags)
        addEntry(&menu, tr("Imagewise Classification"), int(labelLayers + annotationLayers));
    // Opens just below the button and blocks until the menu closes, so the local menu outlives its
    // use.
    menu.exec(m_typeButton->mapToGlobal(QPoint(0, m_typeButton->height())));
}

}  // namespace Quarvex::Export
