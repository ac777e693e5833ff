/*
 * Shows a FrameRange as a combo box for the mode and a row of two spin boxes for the first and
 * last frame. Both constructors only settle which range m_range points to and then share build(),
 * which creates the controls, binds them to the range's fields and follows its signals.
 */
#include "tools/framework/ui/FrameSelector.h"

#include "common/ui/SettingBinding.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace Quarvex {

// m_own is declared before m_range, so it is already set when its pointer is taken here.
FrameSelector::FrameSelector(Flags<Options> options, QWidget *parent)
    : QWidget(parent)
    , m_own(std::make_unique<Quarvex::FrameRange>(options.toInt()))
    , m_range(m_own.get())
{
    build();
}

FrameSelector::FrameSelector(Quarvex::FrameRange &range, QWidget *parent)
    : QWidget(parent)
    , m_range(&range)
{
    build();
}

FrameSelector::~FrameSelector() = default;

void FrameSelector::build()
{
    setObjectName(QStringLiteral("FrameSelector"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_modeBox = new QComboBox(this);
    m_modeBox->setObjectName(QStringLiteral("ModeBox"));
    for (const Quarvex::FrameRange::Option option : m_range->offered())
        m_modeBox->addItem(Quarvex::FrameRange::text(option));

    m_rangeRow = new QWidget(this);
    m_rangeRow->setObjectName(QStringLiteral("RangeRow"));
    auto *row = new QHBoxLayout(m_rangeRow);
    row->setContentsMargins(0, 0, 0, 0);
    m_fromBox = new QSpinBox(m_rangeRow);
    m_toBox = new QSpinBox(m_rangeRow);
    m_fromBox->setObjectName(QStringLiteral("FromBox"));
    m_toBox->setObjectName(QStringLiteral("ToBox"));
    // The limits come before the bindings, since a spin box clamps values to its range, by default
    // 0 to 99.
    for (QSpinBox *box : {m_fromBox, m_toBox})
        box->setRange(1, m_range->maximum());
    row->addWidget(new QLabel("from frame", m_rangeRow));
    row->addWidget(m_fromBox);
    row->addWidget(new QLabel("to frame", m_rangeRow));
    row->addWidget(m_toBox);
    row->addStretch();
    layout->addWidget(m_modeBox);
    layout->addWidget(m_rangeRow);

    UI::bind(m_modeBox, m_range->mode);
    UI::bind(m_fromBox, m_range->from);
    UI::bind(m_toBox, m_range->to);
    const auto showRow = [this] { m_rangeRow->setVisible(m_range->explicitRange()); };
    m_range->mode.signalValueChanged.connect(this, showRow);
    // The signal reports only later changes, so the row's first visibility is set here.
    showRow();
    m_range->signalSizeChanged.connect(this, [this] {
        for (QSpinBox *box : {m_fromBox, m_toBox})
            box->setMaximum(m_range->maximum());
    });
    // Fires on Enter or loss of focus, not per digit: typing 12 passes through 1 first.
    connect(m_fromBox, &QSpinBox::editingFinished, this, [this] { m_range->fromFinished(); });
    connect(m_toBox, &QSpinBox::editingFinished, this, [this] { m_range->toFinished(); });
}

int FrameSelector::mode() const
{
    return m_modeBox->currentIndex();
}

}  // namespace Quarvex
