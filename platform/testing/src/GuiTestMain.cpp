// Main of every widget test binary: isolated environment, a QApplication (offscreen unless a
// platform is set), a modal responder that answers or refuses every modal window, and file
// dialogs that fail the test unless the test scripts them.
#include <Quarvex/Testing/FileDialogAnswers.h>
#include <Quarvex/Testing/ModalResponder.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QApplication>

#include <gtest/gtest.h>

namespace {

// Each test starts with an empty script and an empty record, and fails when it scripted an
// answer for a window that never came.
class ResetResponder final : public ::testing::EmptyTestEventListener
{
public:
    void OnTestStart(const ::testing::TestInfo &) override
    {
        if (auto *responder = Quarvex::Testing::ModalResponder::instance())
            responder->reset();
    }
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        auto *responder = Quarvex::Testing::ModalResponder::instance();
        if (responder && responder->pendingAnswers() > 0) {
            ADD_FAILURE()
                << responder->pendingAnswers()
                << " scripted answer(s) were never used: the expected window did not open";
            responder->reset();
        }
    }
};

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    Quarvex::Testing::prepareTestProcess();
    QCoreApplication::setOrganizationName(QStringLiteral("Quarvex"));
    QCoreApplication::setApplicationName(QStringLiteral("Quarvex Vindra"));
    QApplication app(argc, argv);
    Quarvex::Testing::ModalResponder responder;
    Quarvex::Testing::installFailingFileDialogHook();
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetResponder);
    return RUN_ALL_TESTS();
}
