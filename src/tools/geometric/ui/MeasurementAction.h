#pragma once

#include "tools/framework/ui/ToolAction.h"
#include "tools/geometric/MeasurementLogic.h"

#include <QObject>

class QListWidget;
class QPushButton;

namespace Quarvex {

/// The "Measurements" tool's action: its page (Add, Remove, Clear, Import, Export and the list
/// of lines with their lengths) over the tool's logic (MeasurementLogic). Import and Export ask
/// for the file; a failure is told to the user.
class MeasurementAction : public QObject, public ToolAction
{
public:
    MeasurementAction();
    ~MeasurementAction() override;

    QWidget *ui(QWidget *parent) override;

    /// Asks for a file and writes every line to it; a failure is told and changes nothing.
    void exportToFile();
    /// Asks for a file and adds its lines after the existing ones; an unreadable file adds
    /// nothing and is told.
    void importFromFile();

    MeasurementLogic &measurementLogic() { return m_logic; }
    MeasurementLines &lines() { return m_logic.lines(); }
    QPushButton *addButton() const { return m_add; }
    QPushButton *exportButton() const { return m_export; }

private:
    void showRows();
    void report(const QString &message) const;

    MeasurementLogic m_logic;
    QWidget *m_page = nullptr;
    QListWidget *m_list = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_clear = nullptr;
    QPushButton *m_import = nullptr;
    QPushButton *m_export = nullptr;
    /// The list is being refilled from the rows: its current row is not the user's choice.
    bool m_showing = false;
};

}  // namespace Quarvex
