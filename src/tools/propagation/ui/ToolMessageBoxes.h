#pragma once

#include "tools/propagation/ToolPrompts.h"

class QWidget;

namespace Quarvex {

/// The cross-dataset tools' questions and messages as message boxes over a page. Each is shown
/// in the middle of a tool's work on the loaded dataset and its layers, which goes on once the
/// box is closed: a server's changes to the project wait until then (QuestionMidOperation).
class ToolMessageBoxes final : public ToolPrompts
{
public:
    /// `parent` (may be null) outlives the prompter.
    explicit ToolMessageBoxes(QWidget *parent = nullptr)
        : m_parent(parent)
    {
    }
    void setParent(QWidget *parent) { m_parent = parent; }

    bool askYesNo(const QString &title, const QString &text, const QString &informative) override;
    void showInformation(const QString &title, const QString &text) override;
    void showWarning(const QString &title, const QString &text) override;
    void showError(const QString &context, const QString &text) override;

private:
    QWidget *m_parent;
};

}  // namespace Quarvex
