// The windows of the algorithm runs: a wait window over the caller while a workspace runs on a
// worker, a frameless progress window while a model predicts, and error boxes. Installed when
// the application's library is loaded.
#include "common/ui/UiHelpers.h"
#include "ml/AlgorithmRuns.h"

#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Qt/QtHelpers.h>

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
