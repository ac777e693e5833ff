#include "tools/framework/ui/FrameSelector.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace Quarvex {
namespace {

const QString THIS = "Only this frame";
const QString PREVIOUS = "This frame and the previous ones";
const QString NEXT = "This frame and the next ones";
const QString RANGE = "A range of frames";
const QString ALL = "All frames";

}  // namespace

FrameSelector::FrameSelector(Flags<Options> options, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_modeBox = new QComboBox(this);
    // List order differs from the flag order.
    const std::pair<Options, const QString *> offered[] = {{Options::ThisFrame, &THIS},
                                                           {Options::NextFrames, &NEXT},
                                                           {Options::PreviousFrames, &PREVIOUS},
                                                           {Options::FrameRange, &RANGE},
                                                           {Options::AllFrames, &ALL}};
    for (const auto &[flag, text] : offered)
        if (options.testFlag(flag))
            m_modeBox->addItem(*text);

    m_rangeRow = new QWidget(this);
    m_rangeRow->hide();
    auto *row = new QHBoxLayout(m_rangeRow);
    row->setContentsMargins(0, 0, 0, 0);
    m_fromBox = new QSpinBox(m_rangeRow);
    m_toBox = new QSpinBox(m_rangeRow);
    m_fromBox->setMinimum(1);
    m_toBox->setMinimum(1);
    row->addWidget(new QLabel("from frame", m_rangeRow));
    row->addWidget(m_fromBox);
    row->addWidget(new QLabel("to frame", m_rangeRow));
    row->addWidget(m_toBox);
    row->addStretch();

    connect(m_modeBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { m_rangeRow->setVisible(m_modeBox->currentText() == RANGE); });
    m_rangeRow->setVisible(m_modeBox->currentText() == RANGE);
    connect(m_fromBox, &QSpinBox::editingFinished, this, [this] {
        if (m_fromBox->value() > m_toBox->value())
            m_toBox->setValue(m_fromBox->value());
    });
    connect(m_toBox, &QSpinBox::editingFinished, this, [this] {
        if (m_toBox->value() < m_fromBox->value())
            m_fromBox->setValue(m_toBox->value());
    });

    layout->addWidget(m_modeBox);
    layout->addWidget(m_rangeRow);
}

void FrameSelector::setSize(int frames)
{
    if (frames < 1)
        return;
    m_lastFrame = frames - 1;
    m_fromBox->setMaximum(frames);
    m_toBox->setMaximum(frames);
}

std::pair<int, int> FrameSelector::range(int frame) const
{
    const QString mode = m_modeBox->currentText();
    if (mode == THIS)
        return {frame, frame};
    if (mode == NEXT)
        return {frame, m_lastFrame};
    if (mode == PREVIOUS)
        return {0, frame};
    if (mode == RANGE)
        return {m_fromBox->value() - 1, m_toBox->value() - 1};
    if (mode == ALL)
        return {0, m_lastFrame};
    return {0, 0};
}

int FrameSelector::mode() const
{
    return m_modeBox->currentIndex();
}

void FrameSelector::setMode(int index)
{
    m_modeBox->setCurrentIndex(index);
}

}  // namespace Quarvex
