#include "views/database/ui/TagSelector.h"

#include "common/ui/FramedIconAndText.h"
#include "common/ui/UiHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGridLayout>
#include <QLineEdit>
#include <QSignalBlocker>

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
    m_search->setPlaceholderText(tr("Filter tags..."));
    connect(m_search, &QLineEdit::textChanged, this, &TagSelector::refreshVisibility);
    refreshAll();
}

TagSelector::~TagSelector() = default;

void TagSelector::report(int index, TagType::Kind kind, TagValue value)
{
    if (m_readOnly || m_refreshing)
        return;
    Q_EMIT changed(index, kind, value);
}

void TagSelector::refreshAll()
{
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        if (item->widget() && item->widget() != m_search)
            delete item->widget();
        delete item;
    }
    m_editors.clear();
    m_labels.clear();
    m_layout->addWidget(m_search, 0, 0, 1, 3);
    m_search->setVisible(m_tagTypes.size() > 5);

    int labelWidth = 0;
    if (!m_tagTypes.empty()) {
        const auto longest = std::max_element(
            m_tagTypes.begin(), m_tagTypes.end(),
            [](const TagType &a, const TagType &b) { return a.name.size() < b.name.size(); });
        FramedIconAndText probe;
        probe.setDrawFrame(false);
        probe.setColorAndText(longest->name, longest->color);
        labelWidth = std::min(probe.sizeHint().width(), 100);
    }

    for (std::size_t i = 0; i < m_tagTypes.size(); ++i) {
        const TagType &type = m_tagTypes[i];
        const int index = int(i);
        auto *label = new FramedIconAndText(this);
        label->setDrawFrame(false);
        label->setColorAndText(type.name, type.color);
        label->setToolTip(type.name);
        label->setMinimumWidth(labelWidth);
        m_layout->addWidget(label, index + 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
        m_labels.push_back(label);

        QWidget *editor = nullptr;
        switch (type.kind) {
        case TagType::Bool: {
            auto *box = new QCheckBox(this);
            connect(box, &QCheckBox::toggled, this, [this, index](bool on) {
                report(index, TagType::Bool, TagValue::fromBool(on));
            });
            editor = box;
            break;
        }
        case TagType::Float: {
            auto *field = new QDoubleSpinBox(this);
            field->setRange(-1000000.0, 1000000.0);
            field->setValue(0.0);
            connect(field, &QDoubleSpinBox::editingFinished, this, [this, index, field] {
                report(index, TagType::Float, TagValue::fromFloat(float(field->value())));
            });
            editor = field;
            break;
        }
        case TagType::Enum: {
            auto *combo = new QComboBox(this);
            for (const TagType::EnumValue &value : type.enumValues)
                combo->addItem(value.name);
            connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
                    [this, index](int entry) {
                        if (entry >= 0)
                            report(index, TagType::Enum, TagValue::fromEnum(uint64_t(entry)));
                    });
            editor = combo;
            break;
        }
        }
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
    refreshValues();
    refreshVisibility();
}

void TagSelector::setTagValues(const std::vector<TagValue> *values)
{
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
    m_refreshing = true;
    for (std::size_t i = 0; i < m_editors.size() && i < m_tagTypes.size(); ++i) {
        const bool bound = m_values && i < m_values->size();
        const TagValue value = bound ? (*m_values)[i] : TagValue::fromEnum(0);
        QWidget *editor = m_editors[i];
        const QSignalBlocker blocker(editor);
        if (auto *box = qobject_cast<QCheckBox *>(editor))
            box->setChecked(value.asBool());
        else if (auto *field = qobject_cast<QDoubleSpinBox *>(editor))
            field->setValue(double(value.asFloat()));
        else if (auto *combo = qobject_cast<QComboBox *>(editor))
            combo->setCurrentIndex(int(value.asEnum()));
    }
    m_refreshing = false;
}

void TagSelector::refreshVisibility()
{
    const QString search = m_search->text().trimmed().toLower();
    for (std::size_t i = 0; i < m_tagTypes.size() && i < m_editors.size(); ++i) {
        const TagType &type = m_tagTypes[i];
        bool visible = search.isEmpty() || type.name.trimmed().toLower().contains(search);
        if (!visible && type.kind == TagType::Enum)
            for (const TagType::EnumValue &value : type.enumValues)
                visible = visible || value.name.trimmed().toLower().contains(search);
        m_labels[i]->setVisible(visible);
        m_editors[i]->setVisible(visible);
    }
}

}  // namespace Quarvex
