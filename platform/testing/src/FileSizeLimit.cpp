/*
 * Lowers the soft file-size limit of the process for the object's lifetime; with SIGXFSZ ignored,
 * an oversized write fails with an error instead of killing the process.
 */
#include <Quarvex/Testing/FileSizeLimit.h>

#include <csignal>

namespace Quarvex::Testing {

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    getrlimit(RLIMIT_FSIZE, &m_previous);
    m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_previous;
    limit.rlim_cur = bytes;
    m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &m_previous);
    std::signal(SIGXFSZ, m_previousHandler);
}

}  // namespace Quarvex::Testing
