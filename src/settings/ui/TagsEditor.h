#pragma once

#include "common/ui/FramedWidgetWithButtons.h"
#include "dataset/TagType.h"

#include <QDialog>
#include <QList>
#include <QPair>

#include <vector>

class QListWidget;
class QStandardItem;
class QStandardItemModel;
class QTableView;
class QToolButton;

namespace Quarvex {

/// (name, identifier) of each choice of an enumeration tag, the default choice first.
using EnumValueList = QList<QPair<QString, QString>>;

/// The dialog in which the choices of an enumeration tag are edited: the first (default) choice
/// can be neither edited, removed nor moved; new choices get fresh identifiers.
class EnumValuesDialog : public QDialog
{
public:
    /// Empty `values` starts a new tag with the single choice "default".
    EnumValuesDialog(QWidget *parent, const EnumValueList &values, bool readOnly,
                     const QString &tagName);

    /// The choices in list order.
    EnumValueList values() const;
    QListWidget *list() const { return m_list; }

    void removeSelected();
    void moveSelected(bool up);
    void addValue();

private:
    QListWidget *m_list;
};

/// Runs the choices dialog modally; the edited choices, or an empty list when not accepted.
EnumValueList getEnumValues(QWidget *parent, const EnumValueList &values, bool readOnly,
                            const QString &tagName);

/// Edits working copies of a project's tag definitions: add (yes/no, choice, number), rename,
/// recolour, lock, reorder, delete, and the choices of choice tags. Kinds never change. Tags added
/// here have an empty identifier. GUI thread only.
class TagsEditor : public FramedWidgetWithButtons
{
    Q_OBJECT

public:
    /// An editable editor without tags.
    explicit TagsEditor(QWidget *parent = nullptr);
    TagsEditor(const std::vector<TagType> &tags, bool readOnly, QWidget *parent = nullptr);

    /// The tags as now shown, in row order.
    std::vector<TagType> tagTypes() const;

    void addNewTagType(TagType::Kind kind, const EnumValueList &values);
    void deleteCurrentType();
    void moveCurrentType(bool up);
    /// Opens the kind menu below the add button (menu entries "true/false", "choice", "number").
    void showKindMenu();
    /// The choices dialog of the row's enumeration tag, as its choice button opens it.
    void editChoices(int row);
    /// A click on a cell: lock (column 0) or colour (column 1).
    void cellClicked(int row, int column);

    QStandardItemModel *model() const { return m_model; }
    QTableView *view() const { return m_view; }

private:
    void initGui();
    void connectGui();
    void resetTagEditorButtons();
    void appendRow(const TagType &tag);

    bool m_readOnly = false;
    QStandardItemModel *m_model;
    QTableView *m_view = nullptr;
    QToolButton *m_addButton = nullptr;
};

}  // namespace Quarvex
