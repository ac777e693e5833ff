/*
 * Edits a list of tag types in a table, with a separate dialog for the choices of an enum tag. The
 * item model is the only store: each row keeps its tag's data in item roles, appendRow() writes
 * them and tagTypes() reads them back in row order. Edits change the model, and those that affect
 * rows or choices then call resetTagEditorButtons(), because the choice buttons are widgets laid
 * over cells and don't follow the model. In read-only mode the choices can still be opened, but
 * nothing is stored.
 */
#include "settings/ui/TagsEditor.h"

#include "common/Utils.h"
#include "common/ui/UiHelpers.h"

#include <Quarvex/Qt/QtHelpers.h>

#include <QAction>
#include <QColorDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace Quarvex {
namespace {

// The lock role belongs to column 0, the colour role to column 1, and the id, kind and values
// roles to the name item in column 2. Writers and readers must agree on the column.
constexpr int kLockedRole = Qt::UserRole + 1;
constexpr int kTagColorRole = Qt::UserRole + 2;
constexpr int kIdRole = Qt::UserRole + 3;
constexpr int kTagKindRole = Qt::UserRole + 4;
constexpr int kValuesRole = Qt::UserRole + 5;
// Shares its number with kIdRole without a clash: this one is set on the list items of
// EnumValuesDialog, the other on items of the tag model.
constexpr int kValueIdRole = Qt::UserRole + 3;

const QString TAG_TYPE_BOOL = QStringLiteral("true/false");
const QString TAG_TYPE_ENUM = QStringLiteral("choice");
const QString TAG_TYPE_FLOAT = QStringLiteral("number");

QString kindText(qulonglong kind)
{
    switch (kind) {
    case TagType::Bool:
        return TAG_TYPE_BOOL;
    case TagType::Enum:
        return TAG_TYPE_ENUM;
    case TagType::Float:
        return TAG_TYPE_FLOAT;
    // An unknown kind shows as an empty cell.
    default:
        return {};
    }
}

// The icons are built on the first call, when the application is already running, and then kept,
// so the returned reference stays valid.
const QIcon &lockIcon(bool locked)
{
    static const QIcon kLocked = QtHelpers::generateMultiSizeIcon("IconLockLocked.png");
    static const QIcon kUnlocked = QtHelpers::generateMultiSizeIcon("IconLockUnlocked.png");
    return locked ? kLocked : kUnlocked;
}

QIcon tagSwatch(const QColor &color)
{
    // Drawn at 48 pixels and scaled down by the view, whose icon size is 20.
    return QIcon(UI::generateColorIcon(QSize(48, 48), color));
}

// Packs the pairs into plain Qt types that a QVariant can hold: one choice "a" with id "x" becomes
// a list holding the string list ["a", "x"]. readValues() is the inverse and must change with it.
QVariant storeValues(const EnumValueList &values)
{
    QVariantList list;
    for (const auto &[name, id] : values)
        list.append(QVariant(QStringList{name, id}));
    return list;
}

EnumValueList readValues(const QVariant &stored)
{
    EnumValueList values;
    for (const QVariant &entry : stored.toList()) {
        const QStringList pair = entry.toStringList();
        // Entries that are not a name and an id are skipped. An unset role gives an empty list, so
        // the result is empty too.
        if (pair.size() == 2)
            values.append({pair[0], pair[1]});
    }
    return values;
}

void addValueItem(QListWidget *list, const QString &name, const QString &id, bool editable)
{
    // Passing the list to the constructor also appends the item to it.
    auto *item = new QListWidgetItem(name, list);
    item->setData(kValueIdRole, id);
    // A fixed item is not selectable either. Removing and moving work on the selection, so this
    // flag is what keeps them away from it.
    item->setFlags(editable ? Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled
                            : Qt::ItemIsEnabled);
}

}  // namespace

// The first choice is fixed: it can't be renamed, removed or moved, so the list never becomes
// empty. In read-only mode this holds for every choice, and the editing actions and Cancel are
// left out.
EnumValuesDialog::EnumValuesDialog(QWidget *parent, const EnumValueList &values, bool readOnly,
                                   const QString &tagName)
    : QDialog(parent)
    , m_list(new QListWidget)
{
    setWindowTitle(QStringLiteral("Tag choices"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(values.isEmpty()
                       ? QStringLiteral("Enter possible choices for new tag:")
                       : QStringLiteral("Choices for tag <b>%1</b>:").arg(tagName.toHtmlEscaped()),
                   this));
    auto *frame = new FramedWidgetWithButtons(this);
    frame->setWidget(m_list);
    layout->addWidget(frame);
    if (!readOnly) {
        frame->addAction(QStringLiteral("Remove selected value"), QStringLiteral("IconBin.png"),
                         [this] { removeSelected(); });
        frame->addAction(QStringLiteral("Move selected value down"),
                         QStringLiteral("IconArrowDown.png"), [this] { moveSelected(false); });
        frame->addAction(QStringLiteral("Move selected value up"),
                         QStringLiteral("IconArrowUp.png"), [this] { moveSelected(true); });
        frame->addAction(QStringLiteral("Add new value"), QStringLiteral("IconAdd.png"),
                         [this] { addValue(); });
    }
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectItems);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch();
    auto *ok = new QPushButton(QStringLiteral("Ok"), this);
    buttons->addWidget(ok);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    if (!readOnly) {
        auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
        buttons->addWidget(cancel);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    }
    layout->addLayout(buttons);

    // Handles the keys before QDialog does, so Return accepts the choices instead of clicking
    // whichever button counts as the default.
    installEventFilter(new UI::LambdaFilter(this, [this](QObject *, QEvent *event) {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Escape) {
            reject();
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            accept();
            return true;
        }
        return false;
    }));

    // Index 0 is never editable: of the values a, b and c, only b and c can be changed.
    for (int i = 0; i < values.size(); ++i)
        addValueItem(m_list, values[i].first, values[i].second, !readOnly && i > 0);
    // A new tag starts with one fixed choice, which takes the role of the first value.
    if (values.isEmpty())
        addValueItem(m_list, QStringLiteral("default"), Utils::generateUniqueID(), false);
}

EnumValueList EnumValuesDialog::values() const
{
    EnumValueList values;
    // Row order is the order of the choices, and each id stays with its item through renames and
    // moves.
    for (int row = 0; row < m_list->count(); ++row)
        values.append(
            {m_list->item(row)->text(), m_list->item(row)->data(kValueIdRole).toString()});
    return values;
}

void EnumValuesDialog::removeSelected()
{
    const auto selected = m_list->selectedItems();
    // takeItem() hands the item over to the caller, so it has to be deleted here. The fixed first
    // item can't be selected and so never arrives.
    if (selected.size() == 1)
        delete m_list->takeItem(m_list->row(selected.first()));
}

void EnumValuesDialog::moveSelected(bool up)
{
    const auto selected = m_list->selectedItems();
    if (selected.size() != 1)
        return;
    const int row = m_list->row(selected.first());
    // Row 0 must stay first, so moving up needs a row above 1. With three rows, row 2 can go up to
    // 1 and row 1 down to 2, but row 1 can't go up.
    const bool allowed = up ? row > 1 : (row > 0 && row < m_list->count() - 1);
    if (!allowed)
        return;
    QListWidgetItem *item = m_list->takeItem(row);
    // The index counts in the list without the taken item, so row + 1 puts it just behind its
    // former successor.
    m_list->insertItem(up ? row - 1 : row + 1, item);
    // Taking the item out lost its selection; restoring it lets repeated clicks move the same
    // value.
    m_list->setCurrentItem(item);
}

void EnumValuesDialog::addValue()
{
    // The number is the count before adding, so the first value after "default" is "value #1". A
    // name can come up again after a removal; the fresh id keeps the two apart.
    addValueItem(m_list, QStringLiteral("value #%1").arg(m_list->count()),
                 Utils::generateUniqueID(), true);
}

EnumValueList getEnumValues(QWidget *parent, const EnumValueList &values, bool readOnly,
                            const QString &tagName)
{
    EnumValuesDialog dialog(parent, values, readOnly, tagName);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.values();
}

TagsEditor::TagsEditor(QWidget *parent)
    : TagsEditor({}, false, parent)
{
}

TagsEditor::TagsEditor(const std::vector<TagType> &tags, bool readOnly, QWidget *parent)
    : FramedWidgetWithButtons(parent)
    , m_readOnly(readOnly)
    , m_model(new QStandardItemModel(0, 4, this))
{
    // Filling the model needs no view yet. The three calls below must keep their order: initGui()
    // creates m_view, which the other two use.
    for (const TagType &tag : tags)
        appendRow(tag);
    initGui();
    connectGui();
    resetTagEditorButtons();
}

void TagsEditor::appendRow(const TagType &tag)
{
    auto *lock = new QStandardItem(lockIcon(tag.locked), QString());
    lock->setData(tag.locked, kLockedRole);
    lock->setEditable(false);
    auto *color = new QStandardItem(tagSwatch(tag.color), QString());
    color->setData(tag.color, kTagColorRole);
    color->setEditable(false);
    auto *name = new QStandardItem(tag.name);
    name->setData(tag.id, kIdRole);
    // Stored as a plain number, which resetTagEditorButtons() and tagTypes() read back with
    // toULongLong().
    name->setData(qulonglong(tag.kind), kTagKindRole);
    name->setEditable(!m_readOnly);
    if (tag.kind == TagType::Enum) {
        EnumValueList values;
        for (const auto &value : tag.enumValues)
            values.append({value.name, value.id});
        name->setData(storeValues(values), kValuesRole);
    }
    auto *kind = new QStandardItem(kindText(qulonglong(tag.kind)));
    kind->setEditable(false);
    m_model->appendRow({lock, color, name, kind});
}

void TagsEditor::initGui()
{
    m_view = new QTableView(this);
    m_view->setModel(m_model);
    setWidget(m_view);
    m_view->horizontalHeader()->hide();
    m_view->verticalHeader()->hide();
    m_view->setShowGrid(false);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setIconSize(QSize(20, 20));
    QHeaderView *header = m_view->horizontalHeader();
    header->setDefaultSectionSize(0);
    // Without a minimum, the icon columns can shrink to their content and the name column takes
    // the rest.
    header->setMinimumSectionSize(0);
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    header->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    if (m_readOnly)
        m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void TagsEditor::connectGui()
{
    // Read-only mode gets no actions and no cell clicks. The choice buttons are connected in
    // resetTagEditorButtons(), so they still work.
    if (m_readOnly)
        return;
    addAction(QStringLiteral("Remove selected label"), QStringLiteral("IconBin.png"),
              [this] { deleteCurrentType(); });
    addAction(QStringLiteral("Move selected label down"), QStringLiteral("IconArrowDown.png"),
              [this] { moveCurrentType(false); });
    addAction(QStringLiteral("Move selected label up"), QStringLiteral("IconArrowUp.png"),
              [this] { moveCurrentType(true); });
    // addAction() returns a pair; its second part is the button below which showKindMenu() opens
    // the menu.
    m_addButton = addAction(QStringLiteral("Add new label"), QStringLiteral("IconAdd.png"), [this] {
                      showKindMenu();
                  }).second;
    connect(m_view, &QAbstractItemView::clicked, this,
            [this](const QModelIndex &index) { cellClicked(index.row(), index.column()); });
}

void TagsEditor::showKindMenu()
{
    QMenu menu(this);
    QAction *boolean = menu.addAction(TAG_TYPE_BOOL);
    QAction *choice = menu.addAction(TAG_TYPE_ENUM);
    QAction *number = menu.addAction(TAG_TYPE_FLOAT);
    const QPoint at = m_addButton ? m_addButton->mapToGlobal(m_addButton->rect().bottomLeft())
                                  : mapToGlobal(QPoint(0, 0));
    // Null when the menu is dismissed, which matches none of the branches below.
    QAction *chosen = menu.exec(at);
    if (chosen == boolean) {
        addNewTagType(TagType::Bool, {});
    } else if (chosen == number) {
        addNewTagType(TagType::Float, {});
    } else if (chosen == choice) {
        // The choices are asked for before the tag exists, so cancelling adds no row.
        const EnumValueList values = getEnumValues(this, {}, false, QString());
        if (!values.isEmpty())
            addNewTagType(TagType::Enum, values);
    }
}

void TagsEditor::addNewTagType(TagType::Kind kind, const EnumValueList &values)
{
    // Taken before appending, so it is also the index of the new row, used again below.
    const int n = m_model->rowCount();
    // The colour table has 256 entries; later tags repeat its last colour.
    const auto &colors = Utils::colors();
    // Entry 0 is skipped: the first tag gets entry 1, and from the 255th tag on the index stays at
    // 255.
    const QColor color = UI::vec4ToQColor(colors[std::min<std::size_t>(std::size_t(n) + 1, 255)]);
    TagType tag;
    tag.name = QStringLiteral("Tag %1").arg(n + 1);
    // A new tag keeps this empty id in the model, and tagTypes() returns it that way.
    tag.id.clear();
    tag.color = color;
    tag.kind = kind;
    appendRow(tag);
    // appendRow() stored an empty list for an enum, as `tag` carries no values, so the real
    // choices are written afterwards.
    if (!values.isEmpty())
        m_model->item(n, 2)->setData(storeValues(values), kValuesRole);
    resetTagEditorButtons();
}

// Rebuilds every choice button from the model. Call it after anything that adds, moves or removes
// rows or changes choices; otherwise a button can be missing or show an old count.
void TagsEditor::resetTagEditorButtons()
{
    for (int row = 0; row < m_model->rowCount(); ++row)
        m_view->setIndexWidget(m_model->index(row, 3), nullptr);
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QStandardItem *name = m_model->item(row, 2);
        if (name->data(kTagKindRole).toULongLong() != TagType::Enum)
            continue;
        const int count = readValues(name->data(kValuesRole)).size();
        auto *button = new QPushButton(count == 1 ? QStringLiteral("1 choice")
                                                  : QStringLiteral("%1 choices").arg(count));
        button->setStyleSheet(QStringLiteral("margin: 0px; padding: 0px;"));
        m_view->setIndexWidget(m_model->index(row, 3), button);
        connect(button, &QPushButton::clicked, this,
                [this, item = m_model->item(row, 2)] { editChoices(item->row()); });
    }
    m_view->resizeRowsToContents();
    m_view->viewport()->update();
}

void TagsEditor::editChoices(int row)
{
    QStandardItem *name = m_model->item(row, 2);
    if (!name)
        return;
    const EnumValueList values
        = getEnumValues(this, readValues(name->data(kValuesRole)), m_readOnly, name->text());
    // In read-only mode the dialog only displays the choices and its result is dropped. An empty
    // result means cancelled, and the stored choices stay.
    if (m_readOnly || values.isEmpty())
        return;
    name->setData(storeValues(values), kValuesRole);
    resetTagEditorButtons();
}

// Handles the lock and colour cells only. Names are edited by the view itself and choices through
// their buttons.
void TagsEditor::cellClicked(int row, int column)
{
    if (m_readOnly || row < 0 || row >= m_model->rowCount())
        return;
    if (column == 0) {
        QStandardItem *lock = m_model->item(row, 0);
        const bool locked = !lock->data(kLockedRole).toBool();
        // The role is what tagTypes() returns and the icon is what the user sees, so both have to
        // change together.
        lock->setData(locked, kLockedRole);
        lock->setIcon(lockIcon(locked));
    } else if (column == 1) {
        QStandardItem *colorItem = m_model->item(row, 1);
        const QColor color
            = QColorDialog::getColor(colorItem->data(kTagColorRole).value<QColor>(), this,
                                     QStringLiteral("%1 color").arg(m_model->item(row, 2)->text()));
        // The colour dialog returns an invalid colour when cancelled.
        if (!color.isValid())
            return;
        colorItem->setData(color, kTagColorRole);
        colorItem->setIcon(tagSwatch(color));
    }
}

void TagsEditor::moveCurrentType(bool up)
{
    const QModelIndex current = m_view->currentIndex();
    if (!current.isValid())
        return;
    const int row = current.row();
    const int target = up ? row - 1 : row + 1;
    if (target < 0 || target >= m_model->rowCount())
        return;
    // The row is taken out first and `target` counts in the shortened model: of rows A, B, C,
    // moving A down leaves B, C and inserts at 1, giving B, A, C.
    m_model->insertRow(target, m_model->takeRow(row));
    // Keeps the moved tag current, so the next click moves it again.
    m_view->selectRow(target);
    resetTagEditorButtons();
}

void TagsEditor::deleteCurrentType()
{
    const QModelIndex current = m_view->currentIndex();
    if (!current.isValid())
        return;
    m_model->removeRow(current.row());
    resetTagEditorButtons();
}

// Builds the list from the model alone, in the order shown. Whatever appendRow() stores for a tag
// must be read back here, or it is lost when the dialog is accepted.
std::vector<TagType> TagsEditor::tagTypes() const
{
    std::vector<TagType> tags;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        TagType tag;
        const QStandardItem *name = m_model->item(row, 2);
        tag.name = name->text();
        tag.id = name->data(kIdRole).toString();
        tag.locked = m_model->item(row, 0)->data(kLockedRole).toBool();
        tag.color = m_model->item(row, 1)->data(kTagColorRole).value<QColor>();
        tag.kind = TagType::Kind(name->data(kTagKindRole).toULongLong());
        // Other kinds have no values role, so their enumValues stay empty.
        if (tag.kind == TagType::Enum)
            for (const auto &[valueName, valueId] : readValues(name->data(kValuesRole)))
                tag.enumValues.push_back({valueName, valueId});
        tags.push_back(std::move(tag));
    }
    return tags;
}

}  // namespace Quarvex
