/*
 * Builds two push buttons that open menus of checkable filter items, one for tag values and one
 * for licenses. Both hold the choice in m_state, bring the items in line with it and then normally
 * emit a signal for listeners to apply the filter. The tag button's items read and write m_state
 * through bound fields, and m_stateShown tells them to read it again; the license button sets its
 * check marks in refreshWidgetState(). Setters called from code and restored properties follow the
 * same order: state, widgets, signal. refresh() rebuilds the tag menu from the tag types, while
 * the license menu is refilled when signalLicensesChanged fires.
 */
#include "views/database/ui/FilterWidgets.h"

#include "common/ui/SettingBinding.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DatasetLicenseSystem.h"

#include <Quarvex/Core/Log.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QWidgetAction>

namespace Quarvex {

namespace {

QPixmap colorIcon(const QColor &color)
{
    // Drawn larger than a menu icon needs, because QIcon scales a pixmap down but does not enlarge
    // it.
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
    // Opens the menu at the button's lower left corner. The lambda reads m_menu at the click, so
    // it still works after refresh() has replaced the menu.
    connect(this, &QPushButton::clicked, this,
            [this] { m_menu->popup(mapToGlobal(QPoint(0, height()))); });
    refresh();
}

TagFilterDropDown::~TagFilterDropDown() = default;

// QMenu closes itself when it handles a click or Return on an item. This filter triggers the item
// itself and returns true, so the menu does not see the event and stays open for further choices.
// The filter is a child of the menu and is deleted with it.
void TagFilterDropDown::keepOpen(QMenu *menu)
{
    menu->installEventFilter(new UI::LambdaFilter(menu, [menu](QObject *, QEvent *event) {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (QAction *action = menu->actionAt(mouse->pos())) {
                // Titles of sub-menus and disabled items go on to QMenu's own handling.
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

// `tag` indexes m_tagMenus unchecked, so the entry must already have been pushed by refresh(). The
// bold title shows in the top menu which tags carry a filter without opening their sub-menus.
void TagFilterDropDown::setTitleBold(std::size_t tag, bool bold)
{
    QAction *title = m_tagMenus[tag].menu->menuAction();
    QFont font = title->font();
    font.setWeight(bold ? 81 : 50);
    title->setFont(font);
}

// Must run after the tag types change, since the menus and the filter strings are matched to the
// types by index alone.
void TagFilterDropDown::refresh()
{
    // Keeps the strings of the indices that remain, gives added types an empty filter and drops
    // surplus ones. It comes before the items are built because their bound fields index this
    // vector.
    m_state.filters.resize(m_tagTypes.size());
    // Takes the sub-menus, actions and editors with it. The pointers in m_tagMenus dangle from
    // here until the list is cleared below.
    delete m_menu;
    m_menu = new QMenu(this);
    m_tagMenus.clear();
    for (std::size_t i = 0; i < m_tagTypes.size(); ++i) {
        const TagType &type = m_tagTypes[i];
        TagMenu entry;
        entry.menu = m_menu->addMenu(QIcon(colorIcon(type.color)), type.name);
        QMenu *sub = entry.menu;
        switch (type.kind) {
        case TagType::Bool:
            addBoolItems(entry, i);
            break;
        case TagType::Enum:
            addEnumItems(entry, i);
            break;
        case TagType::Float:
            addFloatItem(entry, i);
            break;
        }
        keepOpen(sub);
        // Pushed in the order of m_tagTypes for all kinds, so that m_tagMenus[i], m_tagTypes[i]
        // and m_state.filters[i] describe the same tag.
        m_tagMenus.push_back(entry);
    }
    m_menu->addSeparator();
    addMatchItems();
    m_menu->addSeparator();
    connect(m_menu->addAction(tr("Clear Filter")), &QAction::triggered, this,
            &TagFilterDropDown::uncheckAll);
    keepOpen(m_menu);
    // The kept filter strings are shown again on the rebuilt items.
    setWidgetState();
    Q_EMIT filtersChanged();
}

// The three items share one string: "0" for With, "1" for Without and empty for Any. After a
// write, m_stateShown makes all three compare themselves with that string again, which is how
// choosing one clears the others.
void TagFilterDropDown::addBoolItems(TagMenu &entry, std::size_t i)
{
    QMenu *sub = entry.menu;
    QAction *with = sub->addAction(tr("With"));
    QAction *without = sub->addAction(tr("Without"));
    QAction *any = sub->addAction(tr("Any"));
    for (QAction *action : {with, without, any})
        action->setCheckable(true);
    entry.items = {with, without, any};
    // "With" and "Without" exclude each other; dropping either falls back to "Any",
    // and "Any" cannot be dropped by itself.
    const auto code = [this, i](const QString &value) {
        return UI::Field<bool>{m_stateShown, [this, i, value] { return filterOf(i) == value; },
                               [this, i, value](bool on) {
                                   if (on)
                                       m_state.filters[i] = value;
                                   else
                                       m_state.filters[i].clear();
                                   setTitleBold(i, on);
                                   m_stateShown.emitSignal();
                                   Q_EMIT filtersChanged();
                               }};
    };
    UI::bind(with, code(QStringLiteral("0")));
    UI::bind(without, code(QStringLiteral("1")));
    UI::bind(any, UI::Field<bool>{m_stateShown, [this, i] { return filterOf(i).isEmpty(); },
                                  [this, i](bool on) {
                                      // Unchecking Any leaves the string empty, so the
                                      // m_stateShown emission below finds the item still applies
                                      // and checks it again. Listeners are not told, as the filter
                                      // has not changed.
                                      if (on) {
                                          m_state.filters[i].clear();
                                          setTitleBold(i, false);
                                      }
                                      m_stateShown.emitSignal();
                                      if (on)
                                          Q_EMIT filtersChanged();
                                  }});
    // Triggering the title steps through the states: Any to With, With to Without, Without to Any.
    // The else branches matter, because toggle() takes effect at once; separate ifs would see With
    // newly checked and move on in the same trigger.
    connect(sub->menuAction(), &QAction::triggered, this, [with, without, any] {
        if (any->isChecked())
            with->toggle();
        else if (with->isChecked())
            without->toggle();
        else if (without->isChecked())
            any->toggle();
    });
}

// Several values may be checked together. They are stored by their position in enumValues, not by
// name, so reordering the values changes what a kept filter selects.
void TagFilterDropDown::addEnumItems(TagMenu &entry, std::size_t i)
{
    QMenu *sub = entry.menu;
    const TagType &type = m_tagTypes[i];
    for (std::size_t v = 0; v < type.enumValues.size(); ++v) {
        QAction *item = sub->addAction(type.enumValues[v].name);
        item->setCheckable(true);
        entry.items.push_back(item);
        UI::bind(item, UI::Field<bool>{m_stateShown,
                                       [this, i, v] {
                                           // The range is tested first because enumFilter() is
                                           // asked for this tag's entry in m_state.
                                           return i < m_state.filters.size()
                                                  && m_state.enumFilter(i).count(v) > 0;
                                       },
                                       [this, i, v](bool on) {
                                           // Edits a copy of the set and writes it back whole.
                                           // With {0, 2} selected, unchecking value 0 stores {2}
                                           // and the title stays bold; unchecking value 2 as well
                                           // stores the empty set and the title returns to normal
                                           // weight.
                                           std::set<unsigned long> indices = m_state.enumFilter(i);
                                           if (on)
                                               indices.insert(v);
                                           else
                                               indices.erase(v);
                                           m_state.setEnumFilter(i, indices);
                                           setTitleBold(i, !indices.empty());
                                           m_stateShown.emitSignal();
                                           Q_EMIT filtersChanged();
                                       }});
    }
}

void TagFilterDropDown::addFloatItem(TagMenu &entry, std::size_t i)
{
    QMenu *sub = entry.menu;
    auto *edit = new QLineEdit(sub);
    edit->setClearButtonEnabled(true);
    edit->setPlaceholderText(QStringLiteral(" >= 10.0"));
    auto *action = new QWidgetAction(sub);
    // The action takes ownership of the editor, which therefore goes when the menu is rebuilt.
    action->setDefaultWidget(edit);
    sub->addAction(action);
    entry.edit = edit;
    UI::bind(edit, UI::Field<QString>{m_stateShown, [this, i] { return filterOf(i); },
                                      [this, i](const QString &text) {
                                          // Text is stored as typed, even while incomplete, so
                                          // that the refresh through m_stateShown does not replace
                                          // what the user is writing. Listeners hear of it once it
                                          // is empty or isTagFloatExpression() accepts it; a
                                          // change to another filter in between also makes them
                                          // read the unfinished text.
                                          m_state.filters[i] = text;
                                          setTitleBold(i, !text.isEmpty());
                                          m_stateShown.emitSignal();
                                          if (text.isEmpty() || isTagFloatExpression(text))
                                              Q_EMIT filtersChanged();
                                      }});
    connect(sub->menuAction(), &QAction::triggered, edit, &QLineEdit::clear);
}

// Match All and Match Any are two views of the one flag mustMatchAll, one checked when it is true
// and the other when it is false, so they cannot disagree.
void TagFilterDropDown::addMatchItems()
{
    m_matchAll = m_menu->addAction(tr("Match All Tags"));
    m_matchAny = m_menu->addAction(tr("Match Any Tag"));
    m_invert = m_menu->addAction(tr("Invert"));
    for (QAction *action : {m_matchAll, m_matchAny, m_invert})
        action->setCheckable(true);
    // "Match All" and "Match Any" exclude each other and cannot be dropped by themselves.
    const auto matchAll = [this](bool all) {
        return UI::Field<bool>{m_stateShown, [this, all] { return m_state.mustMatchAll == all; },
                               [this, all](bool on) {
                                   // Unchecking writes nothing; the emission that follows checks
                                   // the item again from the unchanged flag.
                                   if (on)
                                       m_state.mustMatchAll = all;
                                   m_stateShown.emitSignal();
                                   if (on)
                                       Q_EMIT filtersChanged();
                               }};
    };
    UI::bind(m_matchAll, matchAll(true));
    UI::bind(m_matchAny, matchAll(false));
    UI::bind(m_invert, UI::Field<bool>{m_stateShown, [this] { return m_state.invert; },
                                       [this](bool on) {
                                           m_state.invert = on;
                                           m_stateShown.emitSignal();
                                           Q_EMIT filtersChanged();
                                       }});
}

// An index beyond the stored filters reads as an empty string, meaning no filter.
QString TagFilterDropDown::filterOf(std::size_t tag) const
{
    return tag < m_state.filters.size() ? m_state.filters[tag] : QString();
}

// Shows m_state in titles and items without emitting filtersChanged; callers do that afterwards,
// when state and menu agree. The loop stops at the shorter list, so differing lengths do no harm.
void TagFilterDropDown::setWidgetState()
{
    for (std::size_t i = 0; i < m_tagMenus.size() && i < m_state.filters.size(); ++i)
        setTitleBold(i, !m_state.filters[i].isEmpty());
    m_stateShown.emitSignal();
}

void TagFilterDropDown::setState(const TagFilterState &state)
{
    // A state that does not fit the current tag types is dropped without a signal, and the present
    // filter stays.
    if (!state.isValid(m_tagTypes))
        return;
    m_state = state;
    setWidgetState();
    Q_EMIT filtersChanged();
}

// Ignored when the index is out of range or the tag is of another kind, because the filter string
// is read according to the kind. The enum and float setters keep the same rule.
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
    // Returning early when nothing changes spares listeners a needless filter run.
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

// Empties the strings but keeps the vector's length, which must go on matching the tag types.
// Match All and not inverted are the defaults restored here. Listeners get one filtersChanged for
// the whole reset, even if nothing was set.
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
    // Read into a local state first, so that stored properties which no longer fit the tag types
    // leave the current filter untouched.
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
    // Needed once, since this menu is emptied and refilled rather than replaced like the tag menu.
    // It must exist before refreshAvailableLicenses() fills it.
    UI::preventAutoClose(m_menu);
    refreshAvailableLicenses();
    connect(this, &QPushButton::clicked, this,
            [this] { m_menu->popup(mapToGlobal(QPoint(0, height()))); });
}

DatasetLicenseFilter::~DatasetLicenseFilter() = default;

// Tells whether there are licenses to filter by, not whether any are selected.
bool DatasetLicenseFilter::isEmpty() const
{
    return !m_licenses.hasLicenses();
}

// Starts over with nothing selected. QMenu::clear() deletes the actions the menu owns, so the
// pointers in m_items are dropped along with them.
void DatasetLicenseFilter::refreshAvailableLicenses()
{
    m_state.selectedLicenses.clear();
    m_items.clear();
    m_menu->clear();
    const auto addItem = [this](const QString &title, const QString &id) {
        QAction *item = m_menu->addAction(title);
        item->setCheckable(true);
        // toggled also fires when refreshWidgetState() changes a check mark, so
        // setLicenseIncluded() runs for changes made by code as well as for clicks.
        connect(item, &QAction::toggled, this, [this, id](bool on) { setLicenseIncluded(id, on); });
        m_items.push_back(item);
    };
    // Comes first and is stored under the empty id. Defined license i therefore sits at m_items[i
    // + 1], an offset refreshWidgetState() relies on.
    addItem(tr("None"), QString());
    for (const DatasetLicenseSystem::DatasetLicense &license : m_licenses.definedLicenses())
        addItem(QString::fromStdString(license.info.name.value()), license.id);
    m_menu->addSeparator();
    connect(m_menu->addAction(tr("Clear")), &QAction::triggered, this,
            &DatasetLicenseFilter::clearFilter);
}

// m_state must be updated before this is called. A changed check mark re-enters
// setLicenseIncluded(), which then repeats what the state already says, and the recursion ends
// because setChecked() emits nothing for an unchanged item.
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

// One call may emit filterChanged several times: going from no selection to two defined licenses
// gives one for each item that becomes checked and one from here, three in all. Ids without a menu
// item stay in the state but show no check mark.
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

// Restored ids are not compared with the defined licenses here, unlike the validity test for tag
// filters.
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
