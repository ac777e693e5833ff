/*
 * Drives the project loop with a scripted host in place of the real windows, and tests the project
 * lock it relies on. The host plays one prepared step for the command and one for each wizard
 * call, and writes each request into a log. The tests compare that log with the expected order and
 * check the exit code, the number of living sessions and the lock file. Locks are real files in a
 * temporary folder, so both the loop and the host see the same state.
 */
#include "app/ProjectLoop.h"

#include "app/ProjectLock.h"

#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarvex::Vindra {
namespace {

/// What a step of the fake host does.
enum class Step { Opens, OpensLocked, NothingOpened, Cancels, Throws, ExitCode1 };

// Counts itself in the host's `alive`, so a test can see whether the loop destroyed it. The
// counter is held by reference, so the host must outlive its sessions.
class FakeSession final : public ProjectSession
{
public:
    explicit FakeSession(bool back, int &alive)
        : m_back(back)
        , m_alive(alive)
    {
        ++m_alive;
    }
    ~FakeSession() override { --m_alive; }
    bool returnToWizard() const override { return m_back; }

private:
    bool m_back;
    int &m_alive;
};

/// Plays a script: one step for the command, one per wizard call, and one "back to the wizard"
/// answer per event loop. Records what it was asked to do.
class ScriptedHost final : public ProjectLoopHost
{
public:
    ScriptedHost(Step command, std::deque<Step> wizard, std::deque<bool> back, QString folder)
        : m_command(command)
        , m_wizard(std::move(wizard))
        , m_back(std::move(back))
        , m_folder(std::move(folder))
    {
    }

    void dispatch(Args::Command &command, PassState &pass) override
    {
        // The log tells a real command from an empty one, which shows whether the loop passes on
        // the command it was given.
        log.push_back(std::holds_alternative<Args::NoCommand>(command) ? "dispatch none"
                                                                       : "dispatch");
        act(m_command, pass);
    }
    WizardOutcome runWizard(PassState &pass) override
    {
        log.push_back("wizard");
        // An exhausted script cancels, so a loop that calls the wizard too often still ends, and
        // the surplus calls show up in the log.
        const Step step = m_wizard.empty() ? Step::Cancels : m_wizard.front();
        if (!m_wizard.empty())
            m_wizard.pop_front();
        if (step == Step::Cancels)
            return WizardOutcome::Cancelled;
        act(step, pass);
        // The outcome is read from the pass, so it cannot disagree with whether `act` left a
        // session there.
        return pass.session ? WizardOutcome::Opened : WizardOutcome::NothingOpened;
    }
    void prepareSession(PassState &) override { log.push_back("prepare"); }
    void runEventLoop(ProjectSession &) override
    {
        // Looks at the disk while the project is open, which proves that the lock is held during
        // the event loop and not only around it.
        log.push_back(QFile::exists(projectLockPath(m_folder)) ? "loop locked" : "loop");
    }
    void showError(const std::string &message) override { log.push_back("error " + message); }

    std::vector<std::string> log;
    int alive = 0;

private:
    void act(Step step, PassState &pass)
    {
        switch (step) {
        case Step::Throws:
            throw std::runtime_error("boom");
        case Step::ExitCode1:
            pass.exitCode = 1;
            return;
        case Step::OpensLocked:
            // The folder is noted only when this pass created the lock. The end of the pass goes
            // by `lockedFolder`, so a lock that already existed is left alone, though the session
            // still opens.
            if (createProjectLock(m_folder) == LockResult::Created)
                pass.lockedFolder = m_folder;
            [[fallthrough]];
        case Step::Opens: {
            // The answer is taken when the session is created, one for each opened session; with
            // none left, closing the window ends the program.
            const bool back = m_back.empty() ? false : m_back.front();
            if (!m_back.empty())
                m_back.pop_front();
            pass.session = std::make_unique<FakeSession>(back, alive);
            return;
        }
        case Step::NothingOpened:
        case Step::Cancels:
            return;
        }
    }

    Step m_command;
    std::deque<Step> m_wizard;
    std::deque<bool> m_back;
    QString m_folder;
};

TEST(ProjectLoop, DecisionTable)
{
    struct Case
    {
        const char *name;
        Step command;
        std::deque<Step> wizard;
        std::deque<bool> back;
        int exitCode;
        std::vector<std::string> log;
    };
    // In the row that returns to the wizard, the command opens a session with the first `true`,
    // the wizard opens another with the second, and the third stop, a cancelled wizard, ends the
    // loop with 0. The command is dispatched only once.
    const Case cases[] = {
        {"command opens, window closed",
         Step::Opens,
         {},
         {false},
         0,
         {"dispatch", "prepare", "loop"}},
        {"command sets exit code 1", Step::ExitCode1, {}, {}, 1, {"dispatch"}},
        {"command throws: error, then the wizard",
         Step::Throws,
         {Step::Cancels},
         {},
         0,
         {"dispatch", "error boom", "wizard"}},
        {"no command, wizard cancelled",
         Step::NothingOpened,
         {Step::Cancels},
         {},
         0,
         {"dispatch", "wizard"}},
        {"wizard opens nothing, then opens",
         Step::NothingOpened,
         {Step::NothingOpened, Step::Opens},
         {false},
         0,
         {"dispatch", "wizard", "wizard", "prepare", "loop"}},
        {"closing the project returns to the wizard",
         Step::Opens,
         {Step::Opens, Step::Cancels},
         {true, true},
         0,
         {"dispatch", "prepare", "loop", "wizard", "prepare", "loop", "wizard"}},
        {"wizard throws: error, wizard again",
         Step::NothingOpened,
         {Step::Throws, Step::Cancels},
         {},
         0,
         {"dispatch", "wizard", "error boom", "wizard"}},
    };
    Quarvex::Testing::TemporaryDirectory folder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHost host(c.command, c.wizard, c.back, QString::fromStdString(folder.path()));
        Args args;
        args.command = Args::OpenProjectCommand{};
        EXPECT_EQ(runProjectLoop(args, host), c.exitCode);
        EXPECT_EQ(host.log, c.log);
        EXPECT_EQ(host.alive, 0) << "every session is destroyed at the end of its pass";
        // The loop uses the command up, so a later pass cannot open the same project again.
        EXPECT_TRUE(std::holds_alternative<Args::NoCommand>(args.command));
    }
}

TEST(ProjectLoop, PassEndRemovesTheLockItTookAndOnlyThatOne)
{
    Quarvex::Testing::TemporaryDirectory folder;
    const QString path = QString::fromStdString(folder.path());
    {
        ScriptedHost host(Step::OpensLocked, {}, {false}, path);
        Args args;
        args.command = Args::OpenProjectCommand{};
        EXPECT_EQ(runProjectLoop(args, host), 0);
        // "loop locked" shows that the lock existed while the project was open; the next check
        // shows that it went with the pass.
        EXPECT_EQ(host.log, (std::vector<std::string>{"dispatch", "prepare", "loop locked"}));
        EXPECT_FALSE(projectLockExists(path));
    }
    // Another instance's lock: this pass did not take it, so it stays.
    ASSERT_EQ(createProjectLock(path), LockResult::Created);
    // The same step as above, but now `createProjectLock` does not report Created, so the pass
    // never owns the lock.
    ScriptedHost host(Step::OpensLocked, {}, {false}, path);
    Args args;
    EXPECT_EQ(runProjectLoop(args, host), 0);
    EXPECT_TRUE(projectLockExists(path));
}

// A check followed by a creation leaves a gap between the two, so the creation itself must fail
// when the file already exists. The hook runs in exactly that gap.
TEST(ProjectLock, TakenExclusivelyEvenWhenAnotherInstanceWinsTheRace)
{
    Quarvex::Testing::TemporaryDirectory folder;
    const QString path = QString::fromStdString(folder.path());
    EXPECT_EQ(createProjectLock(path), LockResult::Created);
    EXPECT_EQ(createProjectLock(path), LockResult::AlreadyLocked);
    EXPECT_TRUE(removeProjectLock(path));

    // The other instance creates the lock between our check and our creation.
    const auto previous = setLockCreationHook([](const QString &lockPath) {
        QFile other(lockPath);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    });
    // The lock is still absent here, so AlreadyLocked below can come only from the file the hook
    // creates during the call.
    EXPECT_FALSE(projectLockExists(path));
    EXPECT_EQ(createProjectLock(path), LockResult::AlreadyLocked);
    // Puts back the hook that was set before, so that later tests are not affected.
    setLockCreationHook(previous);

    // A folder that does not exist is reported as Failed, not as locked by someone else.
    EXPECT_EQ(createProjectLock(path + QStringLiteral("/missing")), LockResult::Failed);
    // The lock left is the empty one made by the hook; the losing call must not write into it.
    EXPECT_EQ(QFile(projectLockPath(path)).size(), 0);
}

}  // namespace
}  // namespace Quarvex::Vindra
