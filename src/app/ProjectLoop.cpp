/*
 * Runs the application as a series of passes, each with a fresh state that the host fills with a
 * session or an exit code. The first pass tries the command line's command; a pass still without a
 * session asks the wizard, then runs the event loop. A guard object cleans up after each pass, and
 * the loop repeats until a pass asks to exit.
 */
#include "app/ProjectLoop.h"

#include "app/ProjectLock.h"

#include <exception>

namespace Quarvex::Vindra {

namespace {

/// Ends a pass on every way out of it, exceptions included.
class PassEnd
{
public:
    explicit PassEnd(PassState &pass)
        : m_pass(pass)
    {
    }
    ~PassEnd()
    {
        // The lock is removed while the session still exists. The exit code stays untouched,
        // because the loop reads it after this cleanup.
        m_pass.datasetToOpen.reset();
        if (m_pass.lockedFolder)
            removeProjectLock(*m_pass.lockedFolder);
        m_pass.session.reset();
    }
    PassEnd(const PassEnd &) = delete;
    PassEnd &operator=(const PassEnd &) = delete;

private:
    PassState &m_pass;
};

enum class PassResult { NextPass, Exit };

PassResult runPass(Args &args, ProjectLoopHost &host, PassState &pass, bool &dispatched)
{
    PassEnd end(pass);
    host.beginPass();
    if (!dispatched) {
        // Set before the command runs, so a command that throws is reported once and the next pass
        // goes on to the wizard.
        dispatched = true;
        Args::Command command = std::exchange(args.command, Args::NoCommand{});
        try {
            host.dispatch(command, pass);
        } catch (const std::exception &e) {
            host.showError(e.what());
            return PassResult::NextPass;
        }
        if (pass.exitCode)
            return PassResult::Exit;
    }
    if (!pass.session) {
        try {
            switch (host.runWizard(pass)) {
            case WizardOutcome::Cancelled:
                pass.exitCode = 0;
                return PassResult::Exit;
            case WizardOutcome::NothingOpened:
                return PassResult::NextPass;
            case WizardOutcome::Opened:
                break;
            }
        } catch (const std::exception &e) {
            host.showError(e.what());
            return PassResult::NextPass;
        }
        // Guards the dereference below in case the wizard reports Opened without having stored a
        // session.
        if (!pass.session)
            return PassResult::NextPass;
    }
    host.prepareSession(pass);
    host.runEventLoop(*pass.session);
    if (pass.session->returnToWizard())
        return PassResult::NextPass;
    pass.exitCode = 0;
    return PassResult::Exit;
}

}  // namespace

int runProjectLoop(Args &args, ProjectLoopHost &host)
{
    bool dispatched = false;
    for (;;) {
        PassState pass;
        if (runPass(args, host, pass, dispatched) == PassResult::Exit)
            return pass.exitCode.value_or(0);
    }
}

}  // namespace Quarvex::Vindra
