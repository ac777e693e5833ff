/*
 * Runs the current binary again as a child, waits until it reports over a pipe that it is ready,
 * then ends it with SIGKILL. The number of the pipe's write end travels as text in an environment
 * variable; reportReadyAndWait takes that text, writes one byte and sleeps until the signal comes.
 */
#include <Quarvex/Testing/KilledChild.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace Quarvex::Testing {

void killChildWhenReady(const std::string &name,
                        const std::vector<std::pair<std::string, std::string>> &environment,
                        const std::string &pipeVariable, const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(name.c_str()));
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string writeEnd = std::to_string(fds[1]);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A fresh process image: the parent's thread pools do not survive a fork.
        ::close(fds[0]);
        for (const auto &[variable, value] : environment)
            ::setenv(variable.c_str(), value.c_str(), 1);
        ::setenv(pipeVariable.c_str(), writeEnd.c_str(), 1);
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    char ready = 0;
    // Returns 0 instead of blocking forever if the child exits early, because the parent has
    // already closed its own write end.
    const ssize_t got = ::read(fds[0], &ready, 1);
    ::close(fds[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Checked only after waitpid, so a child that never reported is still reaped.
    ASSERT_EQ(got, 1) << "the child " << name << " ended without reporting that it was ready";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

void reportReadyAndWait(const char *pipe)
{
    const char ready = 'r';
    if (::write(std::atoi(pipe), &ready, 1) != 1)
        ::_exit(3);
    for (;;)
        ::pause();
}

}  // namespace Quarvex::Testing
