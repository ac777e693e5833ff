#pragma once

#include "tools/framework/AnnotationAction.h"
#include "tools/framework/AnnotationActionHelpers.h"

#include <Quarvex/Core/Properties.h>

#include <QEvent>
#include <QString>

class QWidget;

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
    /// The page a panel built (see makePage).
    std::shared_ptr<QWidget> page;
    /// Runs inside activate(), after the call is recorded.
    std::function<void()> onActivate;
    /// Makes the pages of recording tools; empty in tests without widgets, where the tools
    /// have no page to give (TestPages.h sets it for widget tests).
    inline static std::function<std::shared_ptr<QWidget>()> makePage;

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
        if (!hasPage || !makePage)
            return nullptr;
        // The panel's page stack holds real pages; here the tool keeps it.
        page = makePage();
        return page.get();
    }
    void init() override { record("init"); }
    void activate() override
    {
        record("activate");
        if (onActivate)
            onActivate();
    }
    void deactivate() override { record("deactivate"); }
    bool inputEvent(QEvent *event) override
    {
        record("input" + std::to_string(int(event->type())));
        return consumeInput;
    }
    void configure(const Properties *p) override { p->param("value", configuredValue); }
    void configuration(Properties *p) const override { p->setParam("value", configuredValue); }

    /// Notes a call in the log, as the tool's own calls are.
    void record(const std::string &call)
    {
        if (m_log)
            m_log->push_back(m_name.toStdString() + ":" + call);
    }

private:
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
