#pragma once

#include <QString>

namespace Quarvex {

/// What the cross-dataset tools ask of the user and tell the user: the pages answer with message
/// boxes, tests with scripted answers. Without a prompter set, questions are answered No and
/// messages only logged.
class ToolPrompts
{
public:
    virtual ~ToolPrompts() = default;

    /// A question with Yes and No (No the default); true for Yes.
    virtual bool askYesNo(const QString &title, const QString &text, const QString &informative)
        = 0;
    virtual void showInformation(const QString &title, const QString &text) = 0;
    virtual void showWarning(const QString &title, const QString &text) = 0;
    /// An error box titled "Error in " + context; the error is logged as well.
    virtual void showError(const QString &context, const QString &text) = 0;
};

}  // namespace Quarvex
