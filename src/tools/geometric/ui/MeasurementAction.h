#pragma once

#include "tools/framework/AnnotationAction.h"
#include "tools/geometric/MeasurementLines.h"

#include <Quarvex/Core/Signal.h>

#include <QObject>

#include <map>

class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace Quarvex {

/// The "Measurements" tool: free measurement lines over the image, each one row of the page's
/// list showing its length, never stored in the dataset (switching to another tool removes
/// them); Export writes them to a measurement file and Import adds a file's lines. A is the key
/// of Add. The tool never edits the dataset. GUI thread only.
class MeasurementAction : public QObject, public AnnotationAction, public SignalReceiver
{
public:
    MeasurementAction();
    ~MeasurementAction() override;

    bool isProjectCompatible() const override { return true; }
    bool isProjectCompatible(const Flags<ProjectType> &, bool) const override { return true; }
    bool areActiveLayersCompatible() const override { return true; }
    /// Lengths need a metric spacing of the shown image.
    bool isDataSetCompatible(const DataSet &dataSet) const override;
    void dataSetChanged() override;
    QIcon icon() const override;
    QString text() const override { return QStringLiteral("Measurements"); }
    QString description() const override
    {
        return QStringLiteral("Make measurements on the current image");
    }
    QString docPath() const override { return {}; }
    bool isReadOnly() const override { return true; }
    QWidget *ui(QWidget *parent) override;
    /// Removes every measurement.
    void deactivate() override;
    /// A press of A adds a measurement (auto-repeats add none); presses and releases of A are
    /// taken.
    bool inputEvent(QEvent *event) override;

    /// A new line to place with the mouse; a line still being placed is dropped first.
    void add();
    /// Removes the current row's line.
    void removeCurrent();
    void removeAll();
    /// Asks for a file and writes every line to it; a failure is told and changes nothing.
    void exportToFile();
    /// Asks for a file and adds its lines after the existing ones; an unreadable file adds
    /// nothing and is told.
    void importFromFile();

    MeasurementLines &lines() { return m_lines; }
    QListWidget *list() const { return m_list; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *removeButton() const { return m_remove; }
    QPushButton *clearButton() const { return m_clear; }
    QPushButton *importButton() const { return m_import; }
    QPushButton *exportButton() const { return m_export; }

private:
    QListWidgetItem *append(MeasurementLines::Id id, const QString &text);
    void addPending();
    void report(const QString &message) const;

    MeasurementLines m_lines;
    std::map<QListWidgetItem *, MeasurementLines::Id> m_items;
    QWidget *m_page = nullptr;
    QListWidget *m_list = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_clear = nullptr;
    QPushButton *m_import = nullptr;
    QPushButton *m_export = nullptr;
};

}  // namespace Quarvex
