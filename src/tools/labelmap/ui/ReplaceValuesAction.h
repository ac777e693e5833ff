#pragma once

#include "tools/framework/AnnotationAction.h"
#include "tools/labelmap/ReplaceValuesLogic.h"

#include <Quarvex/Core/Signal.h>

#include <QStyledItemDelegate>

#include <memory>
#include <vector>

class QComboBox;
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

/// The "Replace Values" tool: a row per label of the active layer and per other value found in
/// the label map, each with the label that replaces it; "Replace Labels" rewrites every frame
/// (ReplaceValuesLogic) as one undo level. The choice is kept as "mappings".
class ReplaceValuesAction : public AnnotationAction, public SignalReceiver
{
public:
    ReplaceValuesAction();
    ~ReplaceValuesAction() override;

    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;
    void init() override;
    bool isProjectCompatible() const override;
    bool isProjectCompatible(const Flags<ProjectType> &types, bool local) const override;
    bool areActiveLayersCompatible() const override;
    bool isDataSetCompatible(const DataSet &) const override { return true; }
    void dataSetChanged() override;
    QIcon icon() const override;
    QString text() const override;
    QString description() const override;
    QString docPath() const override;
    bool isReadOnly() const override { return false; }
    QWidget *ui(QWidget *parent) override;
    void activate() override;

    /// Rebuilds the rows when needed, while active with a dataset.
    void refresh();
    void replaceValues();

    const ReplaceValuesLogic &table() const { return m_logic; }
    /// The drop-downs of the rows, in row order, and the values of the rows.
    const std::vector<QComboBox *> &rowChoices() const { return m_choices; }
    const std::vector<uint8_t> &rowValues() const { return m_values; }
    QPushButton *replaceButton() const { return m_button; }
    QWidget *rowsArea() const { return m_rows; }

private:
    void watchLayers();

    ReplaceValuesLogic m_logic;
    bool m_refreshNeeded = true;
    QWidget *m_rows = nullptr;
    QPushButton *m_button = nullptr;
    std::vector<QComboBox *> m_choices;
    std::vector<uint8_t> m_values;
    std::vector<std::shared_ptr<SignalConnection>> m_layerConnections;
};

}  // namespace Quarvex
