#include "tools/framework/ui/AnnotationPanel.h"

#include "common/ui/AfterFirstPaint.h"
#include "common/ui/ScrollWheelGuard.h"
#include "common/ui/SettingBinding.h"
#include "common/ui/UiHelpers.h"
#include "tools/framework/ui/ToolAction.h"
#include "tools/framework/ui/ToolChooser.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

namespace Quarvex {

namespace {

/// A page's layout keeps no margins and gives the room below its controls to a spacer.
void closeLayout(QWidget &page)
{
    if (QLayout *pageLayout = page.layout()) {
        pageLayout->setContentsMargins(0, 0, 0, 0);
        pageLayout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));
    }
}

}  // namespace

AnnotationPanel::AnnotationPanel(Project &project, DisplayWidgetMultiAdapter displayAdapter,
                                 ThumbnailLoader *thumbnailLoader, bool compact, bool singleImage,
                                 QWidget *parent)
    : QWidget(parent)
    , m_compact(compact)
{
    // The tool pages scroll: their sliders and fields must not take the wheel on the way.
    UI::keepWheelForScrolling();
    m_pages = new LessSillyStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("ToolPages"));
    m_chooser = new FatDropdown(this);
    m_chooser->setObjectName(QStringLiteral("ToolChooser"));
    m_chooser->setMouseTracking(true);
    m_chooser->setFocusPolicy(Qt::NoFocus);
    bindChooser();

    m_warningBox = new QGroupBox(this);
    m_warningBox->setObjectName(QStringLiteral("WarningBox"));
    auto *warningLayout = new QHBoxLayout(m_warningBox);
    auto *warningIcon = new QLabel(m_warningBox);
    warningIcon->setPixmap(QtHelpers::generateMultiSizeIcon("Warning.png").pixmap(32, 32));
    m_warningLabel = new QLabel(m_warningBox);
    m_warningLabel->setObjectName(QStringLiteral("WarningLabel"));
    m_warningLabel->setWordWrap(true);
    m_warningLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    warningLayout->addWidget(warningIcon);
    warningLayout->addWidget(m_warningLabel);
    m_warningBox->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_chooser);
    layout->addWidget(m_warningBox);
    layout->addWidget(m_pages);

    auto filter = [this](QObject *, QEvent *event) { return filterChooserEvent(event); };
    m_chooser->installEventFilter(new UI::LambdaFilter(m_chooser, filter));
    m_chooser->view()->installEventFilter(new UI::LambdaFilter(m_chooser->view(), filter));
    m_chooser->setMinimumHeight(61);
    double scale = 1.0;
    if (compact) {
        m_chooser->setStyleSheet(QString("min-height: %1").arg(41.25));
        scale = 0.75;
    } else {
        // The theme's combo-box height would otherwise win over the minimum height; its
        // padding and border add the remaining 8 pixels.
        m_chooser->setStyleSheet("min-height: 53px");
    }
    m_chooser->scale = scale;

    m_controller = std::make_unique<AnnotationPanelController>(
        project, std::move(displayAdapter), thumbnailLoader, singleImage,
        static_cast<AnnotationPanelView &>(*this), parentWidget());
    m_chooser->controller = m_controller.get();
    m_delegate = new FatDropdownDelegate(m_chooser, m_controller.get(), scale);
    m_chooser->setItemDelegate(m_delegate);

    if (!compact)
        setMinimumWidth(500);
}

void AnnotationPanel::bindChooser()
{
    // The chooser shows the row the controller holds; only the user's choice goes back. The
    // controller may fill the chooser while it is being made, before it can take a choice.
    m_chooserBinding = UI::bind(
        m_chooser,
        UI::Field<int>{m_chooserShown, [this] { return m_chooserRow; },
                       [this](int row) {
                           if (m_controller)
                               m_controller->chooserChanged(row);
                       }},
        &QComboBox::currentTextChanged, [](QComboBox *c, int row) { c->setCurrentIndex(row); },
        [](QComboBox *c) { return c->currentIndex(); });
}

AnnotationPanel::~AnnotationPanel()
{
    // The chooser's filters call into this panel; the widget part's teardown would still send
    // the chooser events after this object is gone.
    for (QObject *child : m_chooser->children())
        if (auto *filter = dynamic_cast<UI::LambdaFilter *>(child))
            m_chooser->removeEventFilter(filter);
    for (QObject *child : m_chooser->view()->children())
        if (auto *filter = dynamic_cast<UI::LambdaFilter *>(child))
            m_chooser->view()->removeEventFilter(filter);
    // Tools go before their pages, which the widget part deletes afterwards.
    m_chooser->controller = nullptr;
    m_controller.reset();
}

bool AnnotationPanel::filterChooserEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Enter:
        m_chooser->hovered = true;
        m_chooser->update();
        return false;
    case QEvent::Leave:
        m_chooser->hovered = false;
        m_chooser->update();
        return false;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key < Qt::Key_F1 || key > Qt::Key_F12)
            return false;
        m_controller->inputEvent(event);
        m_chooser->hidePopup();
        return true;
    }
    default:
        return false;
    }
}

bool AnnotationPanel::addPage(int index, AnnotationAction &tool)
{
    // The page is made inside the widget that shows it, the scroll area's viewport (or the page
    // stack when compact): made elsewhere and moved there, every widget of it would be restyled
    // by the move (Qt does that on each change of parent).
    if (m_compact) {
        QWidget *page = tool.ui(m_pages);
        if (!page)
            return false;
        m_pages->insertWidget(index, page);
        page->setEnabled(false);
        closeLayout(*page);
        return true;
    }
    auto *scroll = new QScrollArea(m_pages);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->horizontalScrollBar()->setEnabled(false);
    scroll->setWidgetResizable(true);
    // A tool driven by its logic keeps its state, settings and input there; its page only binds
    // to the logic as it is when built. Building the pages nobody has looked at yet would be a
    // fifth of what the first window waits for. The first tool's page is shown at once.
    const bool waits = index > 0 && dynamic_cast<ToolAction *>(&tool) != nullptr;
    if (!waits && !buildPage(*scroll, tool)) {
        delete scroll;
        return false;
    }
    m_pages->insertWidget(index, scroll);
    scroll->setEnabled(false);
    if (waits) {
        m_waiting.emplace(scroll, &tool);
        if (!m_afterFirstPaint)
            m_afterFirstPaint = new UI::AfterFirstPaint(this, [this] { buildNextWaitingPage(); });
    }
    return true;
}

bool AnnotationPanel::buildPage(QScrollArea &scroll, AnnotationAction &tool)
{
    QWidget *page = tool.ui(scroll.viewport());
    if (!page)
        return false;
    scroll.setWidget(page);
    closeLayout(*page);
    if (m_sized)
        page->setMaximumWidth(m_pages->width());
    return true;
}

bool AnnotationPanel::buildWaitingPage(int index)
{
    auto *scroll = qobject_cast<QScrollArea *>(m_pages->widget(index));
    const auto waiting = m_waiting.find(scroll);
    if (waiting == m_waiting.end())
        return false;
    AnnotationAction &tool = *waiting->second;
    m_waiting.erase(waiting);
    if (!buildPage(*scroll, tool))
        QVX_LOG_WARN("AnnotationPanel", "The tool {} gave no page", tool.text().toStdString());
    return true;
}

void AnnotationPanel::buildNextWaitingPage()
{
    for (int index = 0; index < m_pages->count(); ++index)
        if (buildWaitingPage(index)) {
            // One page per turn: a click or a key between two pages is answered in time.
            QTimer::singleShot(0, this, &AnnotationPanel::buildNextWaitingPage);
            return;
        }
}

void AnnotationPanel::buildWaitingPages()
{
    for (int index = 0; index < m_pages->count() && !m_waiting.empty(); ++index)
        buildWaitingPage(index);
}

bool AnnotationPanel::pageWaits(int index) const
{
    return m_waiting.count(qobject_cast<QScrollArea *>(m_pages->widget(index))) > 0;
}

void AnnotationPanel::showPage(int index)
{
    buildWaitingPage(index);
    m_pages->setCurrentIndex(index);
    m_chooser->update();
    // The tool is activated next, and an activation may keep this thread busy for a while (a
    // large volume's first segmentation run): the chosen tool is on the screen before that, or
    // the old one would seem to stay and a second press of the key would switch back.
    if (isVisible()) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        repaint();
    }
}

void AnnotationPanel::setPageEnabled(int index, bool enabled)
{
    if (QWidget *page = m_pages->widget(index))
        page->setEnabled(enabled);
}

void AnnotationPanel::setChooserItems(const QStringList &texts, int row)
{
    m_chooserRow = row;
    m_chooserBinding->reshape([this, &texts] {
        m_chooser->clear();
        m_chooser->addItems(texts);
    });
    m_chooser->update();
}

void AnnotationPanel::setChooserRow(int row)
{
    m_chooserRow = row;
    m_chooserShown.emitSignal();
    m_chooser->update();
}

void AnnotationPanel::setWarning(const QString &text)
{
    m_warningLabel->setText(text);
    m_warningBox->setVisible(!text.isEmpty());
}

void AnnotationPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    buildWaitingPages();
}

void AnnotationPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_sized = true;
    for (int i = 0; i < m_pages->count(); ++i)
        if (auto *scroll = qobject_cast<QScrollArea *>(m_pages->widget(i)))
            if (QWidget *page = scroll->widget())
                page->setMaximumWidth(m_pages->width());
}

}  // namespace Quarvex
