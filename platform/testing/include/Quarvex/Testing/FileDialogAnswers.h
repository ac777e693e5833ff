#pragma once

#include <Quarvex/Qt/QtHelpers.h>

#include <deque>
#include <vector>

namespace Quarvex::Testing {

/// Answers the platform's file dialogs from a queue while it lives; a dialog with no queued
/// answer is cancelled and fails the running test with its caption. Answers left unused when it
/// is destroyed fail the test too. Restores the previous hook on destruction.
class FileDialogAnswers
{
public:
    FileDialogAnswers();
    ~FileDialogAnswers();
    FileDialogAnswers(const FileDialogAnswers &) = delete;
    FileDialogAnswers &operator=(const FileDialogAnswers &) = delete;

    /// The next dialog chooses `path` (with `selectedFilter` as the chosen filter).
    void choose(const QString &path, const QString &selectedFilter = {});
    /// The next dialog is cancelled.
    void cancel();

    /// Every dialog asked so far, in order.
    const std::vector<QtHelpers::FileDialogRequest> &requests() const { return m_requests; }

private:
    std::deque<std::optional<QtHelpers::FileDialogAnswer>> m_answers;
    std::vector<QtHelpers::FileDialogRequest> m_requests;
    QtHelpers::FileDialogHook m_previous;
};

/// Hook of the GUI test main: any file dialog without FileDialogAnswers fails the test.
void installFailingFileDialogHook();

}  // namespace Quarvex::Testing
