// The windows of the algorithm runs: a wait window over the caller while a workspace runs on a
// worker, a progress window with Cancel while a script runs on a worker, a frameless progress
// window while a model predicts, and error boxes. Installed when the application's library is
// loaded.
#include "common/ui/CancellableWork.h"
#include "common/ui/UiHelpers.h"
#include "ml/AlgorithmRuns.h"

#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <exception>

namespace Quarvex {

namespace {

class AlgorithmRunDialogs final : public Utils::AlgorithmRunUi
{
public:
    void runWithWaitDialog(const std::function<void()> &work, const QString &title,
                           const QString &text, QWidget *parent) override
    {
        QtHelpers::runInBackground(work, text, title, parent);
    }

    void runWithProgress(const std::function<void(Progress *)> &work) override
    {
        ProgressDialog dialog(nullptr, Qt::FramelessWindowHint);
        work(&dialog);
    }

    bool runCancellable(const std::function<void(Progress &)> &work, const QString &title,
                        QWidget *parent) override
    {
        std::exception_ptr failure;
        const bool finished = UI::runCancellableWork(parent, title, [&](Progress &progress) {
            try {
                work(progress);
            } catch (...) {
                failure = std::current_exception();
            }
        });
        if (finished && failure)
            std::rethrow_exception(failure);
        return finished;
    }

    void showError(const QString &context, const QString &message) override
    {
        UI::showError(context, message);
    }
};

struct Installer
{
    Installer() { Utils::setAlgorithmRunUi(std::make_unique<AlgorithmRunDialogs>()); }
};

const Installer g_installer;

}  // namespace
}  // namespace Quarvex
