/*
 * Builds a tile whose picture acts as a second handle for its check box. A click on the picture
 * only flips the box; the box's binding then calls setCheckedFromBox, which decides whether the
 * new state enters m_checked, the value the box is shown from. The picture's shading follows the
 * accepted state and the mouse.
 */
#include "common/ui/CheckableImage.h"

#include "common/ui/SettingBinding.h"
#include "common/ui/UiHelpers.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>

namespace Quarvex {

/// The tile's picture; shades itself unless checked and not hovered.
class ShadedLabel : public QLabel
{
public:
    using QLabel::QLabel;
    bool hovered = false;
    bool checked = false;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QLabel::paintEvent(event);
        if (checked && !hovered)
            return;
        QPainter painter(this);
        // A checked picture gets a faint white veil under the mouse; an unchecked one has a black
        // veil that lightens from alpha 180 to 130.
        const QColor overlay
            = checked ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, hovered ? 130 : 180);
        painter.fillRect(contentsRect(), overlay);
    }
};

CheckableImage::CheckableImage(const QString &imagePath, const QString &caption, QWidget *parent)
    : QWidget(parent)
    , m_image(new ShadedLabel(this))
    , m_checkBox(new QCheckBox(caption, this))
    , m_description(new QLabel(this))
{
    m_image->setMouseTracking(true);
    QPixmap pixmap(imagePath);
    // At most 280 logical pixels wide and 256 high.
    const double ratio
        = std::max(pixmap.height() / 280.0 * 70.0 * 0.015625, pixmap.width() / 280.0);
    // The height term reduces to height / 256. A 560 x 256 picture gives max(1, 2) = 2 and shows
    // at 280 x 128; one of 140 x 64 gives 0.5 and is enlarged to the same size. A picture that
    // failed to load gives 0 and is left alone.
    if (ratio > 0)
        pixmap.setDevicePixelRatio(ratio);
    m_image->setPixmap(pixmap);
    m_image->setContentsMargins(0, 0, 0, 0);
    m_image->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_image->setAlignment(Qt::AlignCenter);
    setMaximumWidth(pixmap.width());

    m_checkBox->setStyleSheet(QStringLiteral("font-weight: bold"));
    auto *checkRow = new QHBoxLayout;
    checkRow->setAlignment(Qt::AlignCenter);
    checkRow->setContentsMargins(0, 0, 0, 0);
    checkRow->addWidget(m_checkBox);

    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    m_image->installEventFilter(new UI::LambdaFilter(m_image, [this](QObject *, QEvent *event) {
        const bool active = isEnabled() && !m_readOnly;
        switch (event->type()) {
        case QEvent::Enter:
        case QEvent::Leave:
            if (active) {
                m_image->hovered = event->type() == QEvent::Enter;
                m_image->repaint();
            }
            return false;
        case QEvent::MouseButtonPress:
        // A quick second click arrives as a double-click instead of a press, so both toggle. The
        // event is consumed even when the tile is inactive.
        case QEvent::MouseButtonDblClick:
            if (active)
                m_checkBox->setChecked(!m_checkBox->isChecked());
            return true;
        default:
            return false;
        }
    }));
    // A read-only tile refuses the change: the box shows the unchanged flag again.
    UI::bind(m_checkBox, UI::Field<bool>{m_checkedChanged, [this] { return m_checked; },
                                         [this](bool checked) { setCheckedFromBox(checked); }});

    auto *layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_image);
    layout->addLayout(checkRow);
    layout->addWidget(m_description);
    layout->addStretch();
}

void CheckableImage::setReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
}

void CheckableImage::setDescription(const QString &text)
{
    m_description->setText(text);
}

void CheckableImage::setChecked(bool checked)
{
    m_checkBox->setChecked(checked);
}

bool CheckableImage::isChecked() const
{
    return m_checkBox->checkState() == Qt::Checked;
}

void CheckableImage::setCheckedFromBox(bool checked)
{
    if (!m_readOnly) {
        m_checked = checked;
        m_image->checked = checked;
        m_image->repaint();
    }
    // Sent after m_checked is stored, because the box is refreshed from that value; stateChanged
    // follows, so its listeners find the tile already up to date.
    m_checkedChanged.emitSignal();
    if (!m_readOnly)
        Q_EMIT stateChanged(checked);
}

}  // namespace Quarvex
