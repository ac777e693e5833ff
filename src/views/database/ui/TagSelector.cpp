/*
 * Lays out a grid with the search field in row 0 and tag i in row i + 1. Values are pulled:
 * setTagValues stores a pointer, refreshValues emits m_valuesShown, and the bindings made in
 * makeEditor read valueAt. Edits go the other way through report, which emits changed() and leaves
 * the vector alone. m_labels and m_editors are indexed by tag and are filled and cleared together,
 * so a changed tag list needs refreshAll before the rows match it again.
 */
#include "views/database/ui/TagSelector.h"

#include "common/ui/FramedIconAndText.h"
#include "common/ui/SettingBinding.h"
#include "common/ui/UiHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGridLayout>
#include <QLineEdit>

#include <algorithm>

namespace Quarvex {

TagSelector::TagSelector(const std::vector<TagType> &tagTypes, QWidget *parent)
    : QWidget(parent)
    , m_tagTypes(tagTypes)
    , m_layout(new QGridLayout(this))
    , m_search(new QLineEdit(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(5);
    m_search->setObjectName(QStringLiteral("TagSearch"));
    m_search->setPlaceholderText(tr("Filter tags..."));
    connect(m_search, &QLineEdit::textChanged, this, &TagSelector::refreshVisibility);
    refreshAll();
}

TagSelector::~TagSelector() = default;

void TagSelector::report(int index, TagType::Kind kind, TagValue value)
{
    // Every editor reports through here, so this drops edits in read-only mode whatever the
    // enabled state of the editor.
    if (m_readOnly)
        return;
    Q_EMIT changed(index, kind, value);
}

TagValue TagSelector::valueAt(std::size_t index) const
{
    // With 3 values and 5 tags, tags 3 and 4 fall back to zero instead of reading past the end.
    return m_values && index < m_values->size() ? (*m_values)[index] : TagValue::fromEnum(0);
}

void TagSelector::refreshAll()
{
    // Deleting a layout item does not delete its widget, so labels and editors are deleted
    // separately; spacers have no widget. The search field is spared and keeps its text and
    // connection.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        if (item->widget() && item->widget() != m_search)
            delete item->widget();
        delete item;
    }
    m_editors.clear();
    m_labels.clear();
    m_layout->addWidget(m_search, 0, 0, 1, 3);
    m_search->setVisible(m_tagTypes.size() > 5);

    const int labelWidth = nameWidth();
    for (std::size_t i = 0; i < m_tagTypes.size(); ++i)
        addRow(i, labelWidth);
    // The new rows have not been filtered yet, so the text still in the search field is applied to
    // them.
    refreshVisibility();
}

int TagSelector::nameWidth() const
{
    if (m_tagTypes.empty())
        return 0;
    // Compares character counts, not pixels, so only one name has to be measured. A width hint of
    // 140 gives 100; one of 60 stays 60.
    const auto longest = std::max_element(
        m_tagTypes.begin(), m_tagTypes.end(),
        [](const TagType &a, const TagType &b) { return a.name.size() < b.name.size(); });
    FramedIconAndText probe;
    probe.setDrawFrame(false);
    probe.setColorAndText(longest->name, longest->color);
    return std::min(probe.sizeHint().width(), 100);
}

void TagSelector::addRow(std::size_t i, int labelWidth)
{
    const TagType &type = m_tagTypes[i];
    const int index = int(i);
    auto *label = new FramedIconAndText(this);
    label->setDrawFrame(false);
    label->setColorAndText(type.name, type.color);
    label->setToolTip(type.name);
    label->setMinimumWidth(labelWidth);
    m_layout->addWidget(label, index + 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
    m_labels.push_back(label);

    QWidget *editor = makeEditor(i);
    editor->installEventFilter(new UI::LambdaFilter(
        editor, [](QObject *, QEvent *event) { return event->type() == QEvent::Wheel; }));
    editor->setEnabled(!m_readOnly && !type.locked);
    if (type.locked && !m_readOnly)
        editor->setToolTip(tr("This tag has been locked - go to Settings to unlock it"));
    m_layout->addWidget(editor, index + 1, 1);
    m_layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Preferred),
                      index + 1, 2);
    m_editors.push_back(editor);
}

QWidget *TagSelector::makeEditor(std::size_t i)
{
    const TagType &type = m_tagTypes[i];
    const int index = int(i);
    // Each editor shows the bound value; only what the user changes is reported.
    switch (type.kind) {
    case TagType::Bool: {
        auto *box = new QCheckBox(this);
        UI::bind(box, UI::Field<bool>{m_valuesShown, [this, i] { return valueAt(i).asBool(); },
                                      [this, index](bool on) {
                                          report(index, TagType::Bool, TagValue::fromBool(on));
                                      }});
        return box;
    }
    case TagType::Float: {
        auto *field = new QDoubleSpinBox(this);
        // A spin box starts with the range 0 to 99.99 and clamps what it is given, so negative and
        // large values need this.
        field->setRange(-1000000.0, 1000000.0);
        // editingFinished comes on Enter or when focus leaves, so typing 125 does not report 1 and
        // 12 on the way.
        UI::bind(
            field,
            UI::Field<double>{m_valuesShown, [this, i] { return double(valueAt(i).asFloat()); },
                              [this, index](double value) {
                                  report(index, TagType::Float, TagValue::fromFloat(float(value)));
                              }},
            &QDoubleSpinBox::editingFinished,
            [](QDoubleSpinBox *f, double value) { f->setValue(value); },
            [](QDoubleSpinBox *f) { return f->value(); });
        return field;
    }
    case TagType::Enum:
        break;
    }
    auto *combo = new QComboBox(this);
    for (const TagType::EnumValue &value : type.enumValues)
        combo->addItem(value.name);
    // Bound only after the choices are in: the first entry added to an empty combo box becomes
    // current and emits currentIndexChanged, which would pass for an edit.
    UI::bind(
        combo,
        UI::Field<int>{m_valuesShown, [this, i] { return int(valueAt(i).asEnum()); },
                       [this, index](int entry) {
                           // Without a current entry the index is -1, which the cast would turn
                           // into 18446744073709551615.
                           if (entry >= 0)
                               report(index, TagType::Enum, TagValue::fromEnum(uint64_t(entry)));
                       }},
        qOverload<int>(&QComboBox::currentIndexChanged),
        [](QComboBox *c, int entry) { c->setCurrentIndex(entry); },
        [](QComboBox *c) { return c->currentIndex(); });
    return combo;
}

void TagSelector::setTagValues(const std::vector<TagValue> *values)
{
    // Compares addresses only, so changes inside the same vector need refreshValues. The vector is
    // not copied and must live as long as it is bound.
    if (values == m_values)
        return;
    m_values = values;
    refreshValues();
}

void TagSelector::setReadOnly(bool readOnly)
{
    if (readOnly == m_readOnly)
        return;
    m_readOnly = readOnly;
    for (QWidget *editor : m_editors)
        editor->setEnabled(!readOnly);
}

void TagSelector::refreshValues()
{
    m_valuesShown.emitSignal();
}

void TagSelector::refreshVisibility()
{
    const QString search = m_search->text().trimmed().toLower();
    // The second bound matters when the tag list has grown and refreshAll has not yet added the
    // rows.
    for (std::size_t i = 0; i < m_tagTypes.size() && i < m_editors.size(); ++i) {
        const TagType &type = m_tagTypes[i];
        bool visible = search.isEmpty() || type.name.trimmed().toLower().contains(search);
        // A choice tag is also found by its choices: "ct" shows a tag named "Modality" that offers
        // "CT".
        if (!visible && type.kind == TagType::Enum)
            for (const TagType::EnumValue &value : type.enumValues)
                visible = visible || value.name.trimmed().toLower().contains(search);
        m_labels[i]->setVisible(visible);
        m_editors[i]->setVisible(visible);
    }
}

}  // namespace Quarvex
