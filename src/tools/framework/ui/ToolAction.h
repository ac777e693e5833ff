#pragma once

#include "tools/framework/AnnotationAction.h"
#include "tools/framework/ToolIdentity.h"
#include "tools/framework/ToolLogic.h"

namespace Quarvex {

/// The action of a tool whose behaviour lives in a logic class: a thin adapter that answers the
/// identity from the tool's row, hands every call of the panel to the logic and builds the page
/// (ui()), which binds its controls to the logic's settings and state. The panel reaches the
/// logic through logic(). The panel may build the page only when it is first shown, after the
/// logic's init(), its stored settings and any change of the project: ui() always gives a page
/// and shows the logic's state as it is then. GUI thread only.
///
/// A derived action makes its logic in its constructor, on itself as the logic's context, and
/// passes it to setLogic().
class ToolAction : public AnnotationAction
{
public:
    explicit ToolAction(const ToolIdentity &identity);

    ToolLogic *logic() const override { return m_logic; }

    void configure(const Properties *p) override { m_logic->configure(p); }
    void configuration(Properties *p) const override { m_logic->configuration(p); }
    void init() override { m_logic->init(); }
    bool isProjectCompatible() const override { return m_logic->isProjectCompatible(); }
    bool isProjectCompatible(const Flags<ProjectType> &types, bool local) const override
    {
        return m_logic->isProjectCompatible(types, local);
    }
    bool areActiveLayersCompatible() const override { return m_logic->areActiveLayersCompatible(); }
    bool isDataSetCompatible(const DataSet &d) const override
    {
        return m_logic->isDataSetCompatible(d);
    }
    void dataSetChanged() override { m_logic->dataSetChanged(); }
    QIcon icon() const override;
    QString text() const override;
    QString description() const override;
    QString docPath() const override;
    bool isReadOnly() const override { return m_logic->isReadOnly(); }
    void activate() override { m_logic->activate(); }
    void deactivate() override { m_logic->deactivate(); }
    /// Keys and wheel turns of the page, as the logic's input.
    bool inputEvent(QEvent *event) override;

    const ToolIdentity &identity() const { return m_identity; }

protected:
    /// The logic must live as long as this action (a member of the derived action).
    void setLogic(ToolLogic &logic) { m_logic = &logic; }

private:
    const ToolIdentity &m_identity;
    ToolLogic *m_logic = nullptr;
};

}  // namespace Quarvex
