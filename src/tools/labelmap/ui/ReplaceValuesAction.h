#pragma once

#include "tools/framework/ui/ToolAction.h"
#include "tools/labelmap/ReplaceValuesLogic.h"

#include <QStyledItemDelegate>

#include <vector>

class QPushButton;

namespace Quarvex {

/// Paints the entry of one row of a drop-down in grey (the row's own label), others in white.
class GreyDelegate : public QStyledItemDelegate
{
public:
    GreyDelegate(int row, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_row(row)
    {
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

private:
    int m_row;
};

/// The "Replace Values" tool's action: its page (a row per label of the active layer and per
/// other value found in the label map, each with the label that replaces it, and "Replace
/// Labels") over the tool's logic (ReplaceValuesLogic).
class ReplaceValuesAction : public ToolAction
{
public:
    ReplaceValuesAction();
    ~ReplaceValuesAction() override;

    QWidget *ui(QWidget *parent) override;

    ReplaceValuesLogic &replaceLogic() { return m_logic; }
    const ReplaceValuesTable &table() const { return m_logic.table(); }
    /// The values of the rows, in row order.
    const std::vector<uint8_t> &rowValues() const { return m_values; }

private:
    void showRows();

    ReplaceValuesLogic m_logic;
    QWidget *m_rows = nullptr;
    QPushButton *m_button = nullptr;
    std::vector<uint8_t> m_values;
};

}  // namespace Quarvex
