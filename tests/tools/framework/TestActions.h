#pragma once

#include "tools/framework/AnnotationAction.h"
#include "tools/framework/AnnotationActionHelpers.h"

#include <Quarvex/Core/Properties.h>

#include <QEvent>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quarvex::Testing {

/// Every call a recording tool received, as "<tool>:<call>", in order.
using CallLog = std::vector<std::string>;

/// A tool whose answers the test sets and whose calls it records.
class RecordingAction : public AnnotationAction
{
public:
    explicit RecordingAction(QString name, CallLog *log = nullptr)
        : m_name(std::move(name))
        , m_log(log)
    {
    }

    bool projectCompatible = true;
    bool layersCompatible = true;
    bool dataSetCompatible = true;
    bool readOnly = false;
    bool hasPage = true;
    /// What inputEvent answers.
    bool consumeInput = false;
    int configuredValue = 0;
    std::unique_ptr<QWidget> page;

    bool isProjectCompatible() const override { return projectCompatible; }
    bool isProjectCompatible(const Flags<ProjectType> &, bool) const override
    {
        return projectCompatible;
    }
    bool areActiveLayersCompatible() const override { return layersCompatible; }
    bool isDataSetCompatible(const DataSet &) const override { return dataSetCompatible; }
    void dataSetChanged() override { record(dataSet ? "dataSet" : "noDataSet"); }
    QIcon icon() const override { return {}; }
    QString text() const override { return m_name; }
    QString description() const override { return "Test tool " + m_name; }
    QString docPath() const override { return {}; }
    bool isReadOnly() const override { return readOnly; }
    QWidget *ui(QWidget *) override
    {
        record("ui");
        if (!hasPage)
            return nullptr;
        // The panel's page stack owns real pages; here the tool keeps it.
        page = std::make_unique<QWidget>();
        return page.get();
    }
    void init() override { record("init"); }
    void activate() override { record("activate"); }
    void deactivate() override { record("deactivate"); }
    bool inputEvent(QEvent *event) override
    {
        record("input" + std::to_string(int(event->type())));
        return consumeInput;
    }
    void configure(const Properties *p) override { p->param("value", configuredValue); }
    void configuration(Properties *p) const override { p->setParam("value", configuredValue); }

private:
    void record(const std::string &call)
    {
        if (m_log)
            m_log->push_back(m_name.toStdString() + ":" + call);
    }

    QString m_name;
    CallLog *m_log;
};

/// Clears the process-wide registry before and after a test.
struct RegistryGuard
{
    RegistryGuard() { AnnotationActionHelpers::clearRegisteredActions(); }
    ~RegistryGuard() { AnnotationActionHelpers::clearRegisteredActions(); }
};

}  // namespace Quarvex::Testing
