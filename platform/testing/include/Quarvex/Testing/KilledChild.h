#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Quarvex::Testing {

/// Crash tests: runs this test program again in a fresh child process (named `name`, with
/// `arguments` after the name) with `environment` set and `pipeVariable` naming the write end of
/// a pipe. Once the child wrote one byte to that pipe (reportReadyAndWait), kills it with SIGKILL.
/// Fails the calling test fatally when the child did not start, did not report, or did not end
/// by the kill: call it through ASSERT_NO_FATAL_FAILURE.
void killChildWhenReady(const std::string &name,
                        const std::vector<std::pair<std::string, std::string>> &environment,
                        const std::string &pipeVariable,
                        const std::vector<std::string> &arguments = {});

/// The child's side: writes the byte to the pipe named by the variable's value, then waits to be
/// killed. Ends the process with status 3 when the pipe cannot be written.
[[noreturn]] void reportReadyAndWait(const char *pipe);

}  // namespace Quarvex::Testing
