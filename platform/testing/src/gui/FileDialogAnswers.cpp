/*
 * Answers file dialogs from a queue while an object lives: its hook records each request and hands
 * out answers in the order choose() and cancel() queued them. A request that finds the queue
 * empty, or an answer left over at destruction, fails the test. The destructor puts the previous
 * hook back, so nested objects must end in reverse order.
 */
#include <Quarvex/Testing/FileDialogAnswers.h>

#include <gtest/gtest.h>

namespace Quarvex::Testing {

namespace {

std::optional<QtHelpers::FileDialogAnswer> failUnexpected(const QtHelpers::FileDialogRequest &r)
{
    ADD_FAILURE() << "Unexpected file dialog \"" << r.caption.toStdString() << "\"";
    return std::nullopt;
}

}  // namespace

FileDialogAnswers::FileDialogAnswers()
{
    m_previous = QtHelpers::setFileDialogHook([this](const QtHelpers::FileDialogRequest &request)
                                                  -> std::optional<QtHelpers::FileDialogAnswer> {
        m_requests.push_back(request);
        if (m_answers.empty())
            return failUnexpected(request);
        std::optional<QtHelpers::FileDialogAnswer> answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    });
}

FileDialogAnswers::~FileDialogAnswers()
{
    QtHelpers::setFileDialogHook(m_previous);
    if (!m_answers.empty())
        ADD_FAILURE() << m_answers.size() << " file dialog answer(s) were never asked for";
}

void FileDialogAnswers::choose(const QString &path, const QString &selectedFilter)
{
    m_answers.push_back(QtHelpers::FileDialogAnswer{{path}, selectedFilter});
}

void FileDialogAnswers::cancel()
{
    // A null entry is a scripted cancel; unlike the null from failUnexpected(), it reports no
    // failure.
    m_answers.push_back(std::nullopt);
}

void installFailingFileDialogHook()
{
    QtHelpers::setFileDialogHook(failUnexpected);
}

}  // namespace Quarvex::Testing
