#include "views/database/ui/FilterWidgets.h"

#include "common/ui/UiHelpers.h"
#include "dataset/DatasetLicenseSystem.h"

#include <Quarvex/Core/Log.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QSignalBlocker>
#include <QWidgetAction>

namespace Quarvex {

namespace {

QPixmap colorIcon(const QColor &color)
{
    QPixmap pixmap(100, 100);
    pixmap.fill(color);
    return pixmap;
}

}  // namespace

// ---- TagFilterDropDown -----------------------------------------------------------------------

TagFilterDropDown::TagFilterDropDown(const std::vector<TagType> &tagTypes, const QString &text,
                                     QWidget *parent)
    : QPushButton(text, parent)
    , m_tagTypes(tagTypes)
{
    connect(this, &QPushButton::clicked, this,
            [this] { m_menu->popup(mapToGlobal(QPoint(0, height()))); });
    refresh();
}

TagFilterDropDown::~TagFilterDropDown() = default;

void TagFilterDropDown::keepOpen(QMenu *menu)
{
    menu->installEventFilter(new UI::LambdaFilter(menu, [menu](QObject *, QEvent *event) {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (QAction *action = menu->actionAt(mouse->pos())) {
                if (!action->menu() && action->isEnabled()) {
                    action->trigger();
                    return true;
                }
            }
        } else if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                && menu->activeAction() && !menu->activeAction()->menu()) {
                menu->activeAction()->trigger();
                return true;
            }
        }
        return false;
    }));
}

void TagFilterDropDown::setTitleBold(std::size_t tag, bool bold)
{
    QAction *title = m_tagMenus[tag].menu->menuAction();
    QFont font = title->font();
    font.setWeight(bold ? 81 : 50);
    title->setFont(font);
}

void TagFilterDropDown::refresh()
{
    m_state.filters.resize(m_tagTypes.size());
    delete m_menu;
    m_menu = new QMenu(this);
    m_tagMenus.clear();
    for (std::size_t i = 0; i < m_tagTypes.size(); ++i) {
        const TagType &type = m_tagTypes[i];
        TagMenu entry;
        entry.menu = m_menu->addMenu(QIcon(colorIcon(type.color)), type.name);
        QMenu *sub = entry.menu;
        switch (type.kind) {
        case TagType::Bool: {
            QAction *with = sub->addAction(tr("With"));
            QAction *without = sub->addAction(tr("Without"));
            QAction *any = sub->addAction(tr("Any"));
            for (QAction *action : {with, without, any})
                action->setCheckable(true);
            any->setChecked(true);
            entry.items = {with, without, any};
            // "With" and "Without" exclude each other; dropping either falls back to "Any".
            const auto onFilter = [this, i, any](QAction *other, const QString &code) {
                return [this, i, any, other, code](bool on) {
                    if (on) {
                        const QSignalBlocker b1(other), b2(any);
                        other->setChecked(false);
                        any->setChecked(false);
                        m_state.filters[i] = code;
                    } else {
                        const QSignalBlocker b(any);
                        any->setChecked(true);
                        m_state.filters[i].clear();
                    }
                    setTitleBold(i, on);
                    Q_EMIT filtersChanged();
                };
            };
            connect(with, &QAction::toggled, this, onFilter(without, QStringLiteral("0")));
            connect(without, &QAction::toggled, this, onFilter(with, QStringLiteral("1")));
            connect(any, &QAction::toggled, this, [this, i, with, without, any](bool on) {
                if (on) {
                    const QSignalBlocker b1(with), b2(without);
                    with->setChecked(false);
                    without->setChecked(false);
                    m_state.filters[i].clear();
                    setTitleBold(i, false);
                    Q_EMIT filtersChanged();
                } else {
                    const QSignalBlocker b(any);
                    any->setChecked(true);
                }
            });
            connect(sub->menuAction(), &QAction::triggered, this, [with, without, any] {
                if (any->isChecked())
                    with->toggle();
                else if (with->isChecked())
                    without->toggle();
                else if (without->isChecked())
                    any->toggle();
            });
            break;
        }
        case TagType::Enum:
            for (std::size_t v = 0; v < type.enumValues.size(); ++v) {
                QAction *item = sub->addAction(type.enumValues[v].name);
                item->setCheckable(true);
                entry.items.push_back(item);
                connect(item, &QAction::toggled, this, [this, i, v](bool on) {
                    std::set<unsigned long> indices = m_state.enumFilter(i);
                    if (on)
                        indices.insert(v);
                    else
                        indices.erase(v);
                    m_state.setEnumFilter(i, indices);
                    setTitleBold(i, !indices.empty());
                    Q_EMIT filtersChanged();
                });
            }
            break;
        case TagType::Float: {
            auto *edit = new QLineEdit(sub);
            edit->setClearButtonEnabled(true);
            edit->setPlaceholderText(QStringLiteral(" >= 10.0"));
            auto *action = new QWidgetAction(sub);
            action->setDefaultWidget(edit);
            sub->addAction(action);
            entry.edit = edit;
            connect(edit, &QLineEdit::textChanged, this, [this, i](const QString &text) {
                m_state.filters[i] = text;
                setTitleBold(i, !text.isEmpty());
                if (text.isEmpty() || isTagFloatExpression(text))
                    Q_EMIT filtersChanged();
            });
            connect(sub->menuAction(), &QAction::triggered, edit, &QLineEdit::clear);
            break;
        }
        }
        keepOpen(sub);
        m_tagMenus.push_back(entry);
    }
    m_menu->addSeparator();
    m_matchAll = m_menu->addAction(tr("Match All Tags"));
    m_matchAny = m_menu->addAction(tr("Match Any Tag"));
    m_invert = m_menu->addAction(tr("Invert"));
    for (QAction *action : {m_matchAll, m_matchAny, m_invert})
        action->setCheckable(true);
    m_matchAll->setChecked(m_state.mustMatchAll);
    m_matchAny->setChecked(!m_state.mustMatchAll);
    m_invert->setChecked(m_state.invert);
    connect(m_matchAll, &QAction::toggled, this, [this](bool on) {
        const QSignalBlocker b(m_matchAny);
        if (!on) {
            const QSignalBlocker self(m_matchAll);
            m_matchAll->setChecked(true);
            return;
        }
        m_matchAny->setChecked(false);
        m_state.mustMatchAll = true;
        Q_EMIT filtersChanged();
    });
    connect(m_matchAny, &QAction::toggled, this, [this](bool on) {
        const QSignalBlocker b(m_matchAll);
        if (!on) {
            const QSignalBlocker self(m_matchAny);
            m_matchAny->setChecked(true);
            return;
        }
        m_matchAll->setChecked(false);
        m_state.mustMatchAll = false;
        Q_EMIT filtersChanged();
    });
    connect(m_invert, &QAction::toggled, this, [this](bool on) {
        m_state.invert = on;
        Q_EMIT filtersChanged();
    });
    m_menu->addSeparator();
    connect(m_menu->addAction(tr("Clear Filter")), &QAction::triggered, this,
            &TagFilterDropDown::uncheckAll);
    keepOpen(m_menu);
    // The kept filter strings are shown again on the rebuilt items.
    setWidgetState();
    Q_EMIT filtersChanged();
}

void TagFilterDropDown::setWidgetState()
{
    for (std::size_t i = 0; i < m_tagMenus.size() && i < m_state.filters.size(); ++i) {
        const QString &filter = m_state.filters[i];
        TagMenu &entry = m_tagMenus[i];
        setTitleBold(i, !filter.isEmpty());
        if (entry.edit) {
            const QSignalBlocker b(entry.edit);
            entry.edit->setText(filter);
            continue;
        }
        if (m_tagTypes[i].kind == TagType::Bool && entry.items.size() == 3) {
            const QString codes[] = {QStringLiteral("0"), QStringLiteral("1"), QString()};
            for (int k = 0; k < 3; ++k) {
                const QSignalBlocker b(entry.items[std::size_t(k)]);
                entry.items[std::size_t(k)]->setChecked(filter == codes[k]);
            }
        } else {
            const std::set<unsigned long> indices = m_state.enumFilter(i);
            for (std::size_t v = 0; v < entry.items.size(); ++v) {
                const QSignalBlocker b(entry.items[v]);
                entry.items[v]->setChecked(indices.count(v) > 0);
            }
        }
    }
    for (QAction *action : {m_matchAll, m_matchAny, m_invert}) {
        const QSignalBlocker b(action);
        if (action == m_matchAll)
            action->setChecked(m_state.mustMatchAll);
        else if (action == m_matchAny)
            action->setChecked(!m_state.mustMatchAll);
        else
            action->setChecked(m_state.invert);
    }
}

void TagFilterDropDown::setState(const TagFilterState &state)
{
    if (!state.isValid(m_tagTypes))
        return;
    m_state = state;
    setWidgetState();
    Q_EMIT filtersChanged();
}

void TagFilterDropDown::setBoolFilter(unsigned long index, TagFilterState::BoolFilter filter)
{
    if (index >= m_tagTypes.size() || m_tagTypes[index].kind != TagType::Bool)
        return;
    m_state.setBoolFilter(index, filter);
    setWidgetState();
    Q_EMIT filtersChanged();
}

void TagFilterDropDown::setEnumFilter(unsigned long index, const std::set<unsigned long> &indices)
{
    if (index >= m_tagTypes.size() || m_tagTypes[index].kind != TagType::Enum)
        return;
    m_state.setEnumFilter(index, indices);
    setWidgetState();
    Q_EMIT filtersChanged();
}

void TagFilterDropDown::setFloatFilter(unsigned long index, const QString &text)
{
    if (index >= m_tagTypes.size() || m_tagTypes[index].kind != TagType::Float)
        return;
    m_state.setFloatFilter(index, text);
    setWidgetState();
    Q_EMIT filtersChanged();
}

void TagFilterDropDown::setMatchAll()
{
    if (m_state.mustMatchAll)
        return;
    m_state.setMatchAll();
    setWidgetState();
    Q_EMIT filtersChanged();
}

void TagFilterDropDown::setMatchAny()
{
    if (!m_state.mustMatchAll)
        return;
    m_state.setMatchAny();
    setWidgetState();
    Q_EMIT filtersChanged();
}

void TagFilterDropDown::setInvert(bool invert)
{
    if (m_state.invert == invert)
        return;
    m_state.setInvert(invert);
    setWidgetState();
    Q_EMIT filtersChanged();
}

void TagFilterDropDown::uncheckAll()
{
    for (QString &filter : m_state.filters)
        filter.clear();
    m_state.mustMatchAll = true;
    m_state.invert = false;
    setWidgetState();
    Q_EMIT filtersChanged();
}

void TagFilterDropDown::configure(const Properties *properties)
{
    TagFilterState state;
    state.configure(properties);
    if (!state.isValid(m_tagTypes)) {
        QVX_LOG_WARN("", "Could not restore tag filter state, tag types might have changed");
        return;
    }
    m_state = state;
    setWidgetState();
    Q_EMIT filtersChanged();
}

void TagFilterDropDown::configuration(Properties *properties) const
{
    m_state.configuration(properties);
}

// ---- DatasetLicenseFilter --------------------------------------------------------------------

DatasetLicenseFilter::DatasetLicenseFilter(DatasetLicenseSystem &licenses, QWidget *parent)
    : QPushButton(tr("License filter"), parent)
    , m_licenses(licenses)
{
    m_licenses.signalLicensesChanged.connect(this, [this] { refreshAvailableLicenses(); });
    m_menu = new QMenu(this);
    UI::preventAutoClose(m_menu);
    refreshAvailableLicenses();
    connect(this, &QPushButton::clicked, this,
            [this] { m_menu->popup(mapToGlobal(QPoint(0, height()))); });
}

DatasetLicenseFilter::~DatasetLicenseFilter() = default;

bool DatasetLicenseFilter::isEmpty() const
{
    return !m_licenses.hasLicenses();
}

void DatasetLicenseFilter::refreshAvailableLicenses()
{
    m_state.selectedLicenses.clear();
    m_items.clear();
    m_menu->clear();
    const auto addItem = [this](const QString &title, const QString &id) {
        QAction *item = m_menu->addAction(title);
        item->setCheckable(true);
        connect(item, &QAction::toggled, this, [this, id](bool on) { setLicenseIncluded(id, on); });
        m_items.push_back(item);
    };
    addItem(tr("None"), QString());
    for (const DatasetLicenseSystem::DatasetLicense &license : m_licenses.definedLicenses())
        addItem(QString::fromStdString(license.info.name.value()), license.id);
    m_menu->addSeparator();
    connect(m_menu->addAction(tr("Clear")), &QAction::triggered, this,
            &DatasetLicenseFilter::clearFilter);
}

void DatasetLicenseFilter::refreshWidgetState()
{
    if (m_items.empty())
        return;
    m_items[0]->setChecked(m_state.selectedLicenses.count(QString()) > 0);
    const auto &defined = m_licenses.definedLicenses();
    for (std::size_t i = 0; i < defined.size() && i + 1 < m_items.size(); ++i)
        m_items[i + 1]->setChecked(m_state.selectedLicenses.count(defined[i].id) > 0);
}

void DatasetLicenseFilter::setLicenseIncluded(const QString &id, bool included)
{
    if (included)
        m_state.selectedLicenses.insert(id);
    else
        m_state.selectedLicenses.erase(id);
    refreshWidgetState();
    Q_EMIT filterChanged();
}

void DatasetLicenseFilter::setSelectedLicenses(std::set<QString> selected)
{
    m_state.selectedLicenses = std::move(selected);
    refreshWidgetState();
    Q_EMIT filterChanged();
}

void DatasetLicenseFilter::setState(const DatasetLicenseFilterState &state)
{
    setSelectedLicenses(state.selectedLicenses);
}

void DatasetLicenseFilter::clearFilter()
{
    m_state.selectedLicenses.clear();
    refreshWidgetState();
    Q_EMIT filterChanged();
}

void DatasetLicenseFilter::configure(const Properties *properties)
{
    m_state.configure(properties);
    refreshWidgetState();
    Q_EMIT filterChanged();
}

void DatasetLicenseFilter::configuration(Properties *properties) const
{
    m_state.configuration(properties);
}

}  // namespace Quarvex
