#pragma once

#include "views/database/DatasetLicenseFilterState.h"
#include "views/database/TagFilterState.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Signal.h>

#include <QPushButton>

#include <set>
#include <vector>

class QAction;
class QLineEdit;
class QMenu;

namespace Quarvex {

class DatasetLicenseSystem;

/// The "Tag filter" button: its menu edits a tag filter for a list of tag types (one sub-menu
/// per tag: "With"/"Without"/"Any", the choices, or a number expression; then match all or
/// any, invert and clear). Every change of the filter emits filtersChanged().
class TagFilterDropDown : public QPushButton, public Configurable
{
    Q_OBJECT
public:
    /// The tag list must outlive the widget; it is read again on every refresh().
    TagFilterDropDown(const std::vector<TagType> &tagTypes, const QString &text,
                      QWidget *parent = nullptr);
    ~TagFilterDropDown() override;

    const TagFilterState &state() const { return m_state; }
    bool hasFilter() const { return m_state.hasFilter(); }
    bool empty() const { return m_tagTypes.empty(); }
    TagFilterState::Predicate matchFunction() const { return m_state.matchFunction(m_tagTypes); }
    QMenu *menu() const { return m_menu; }

    /// Ignored when the state does not fit the tag list.
    void setState(const TagFilterState &state);
    void setBoolFilter(unsigned long index, TagFilterState::BoolFilter filter);
    void setEnumFilter(unsigned long index, const std::set<unsigned long> &indices);
    void setFloatFilter(unsigned long index, const QString &text);
    void setMatchAll();
    void setMatchAny();
    void setInvert(bool invert);
    /// No filter, match all, no inversion.
    void uncheckAll();
    /// Rebuilds the menu for the current tag list (call after the tags changed).
    void refresh();
    /// Shows the state in the menu.
    void setWidgetState();

    /// A stored state that does not fit the tags is refused with a warning.
    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;

Q_SIGNALS:
    void filtersChanged();

private:
    struct TagMenu
    {
        QMenu *menu = nullptr;
        std::vector<QAction *> items;  // bool: With, Without, Any; enum: one per choice
        QLineEdit *edit = nullptr;     // float
    };
    void setTitleBold(std::size_t tag, bool bold);
    /// The items of tag `i`'s submenu, by the tag's kind, bound to its filter.
    void addBoolItems(TagMenu &entry, std::size_t i);
    void addEnumItems(TagMenu &entry, std::size_t i);
    void addFloatItem(TagMenu &entry, std::size_t i);
    /// "Match All Tags", "Match Any Tag" and "Invert".
    void addMatchItems();
    void keepOpen(QMenu *menu);
    /// The filter string of a tag; empty past the end.
    QString filterOf(std::size_t tag) const;

    const std::vector<TagType> &m_tagTypes;
    TagFilterState m_state;
    /// Emitted after every change of the state: the menu items bound to it show it again.
    Signal<> m_stateShown;
    QMenu *m_menu = nullptr;
    std::vector<TagMenu> m_tagMenus;
    QAction *m_matchAll = nullptr;
    QAction *m_matchAny = nullptr;
    QAction *m_invert = nullptr;
};

/// The "License filter" button: its menu selects the licences to keep ("None" for datasets
/// without one) and clears the selection. Every change emits filterChanged(); a change of the
/// project's licence list clears the selection without emitting.
class DatasetLicenseFilter : public QPushButton, public Configurable, public SignalReceiver
{
    Q_OBJECT
public:
    DatasetLicenseFilter(DatasetLicenseSystem &licenses, QWidget *parent = nullptr);
    ~DatasetLicenseFilter() override;

    const std::set<QString> &selectedLicenses() const { return m_state.selectedLicenses; }
    const DatasetLicenseFilterState &state() const { return m_state; }
    bool hasFilter() const { return m_state.hasFilter(); }
    bool isEmpty() const;
    QMenu *menu() const { return m_menu; }

    void setLicenseIncluded(const QString &id, bool included);
    void setSelectedLicenses(std::set<QString> selected);
    void setState(const DatasetLicenseFilterState &state);
    void clearFilter();
    void refreshAvailableLicenses();
    void refreshWidgetState();

    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;

Q_SIGNALS:
    void filterChanged();

private:
    DatasetLicenseSystem &m_licenses;
    QMenu *m_menu = nullptr;
    std::vector<QAction *> m_items;  // "None", then one per licence
    DatasetLicenseFilterState m_state;
};

}  // namespace Quarvex
