#pragma once

#include <sys/resource.h>

namespace Quarvex::Testing {

/// Caps the size of any file this process writes (RLIMIT_FSIZE) while it lives, so a write fails
/// after the file was opened even for root; SIGXFSZ is ignored so the failing write returns EFBIG
/// instead of ending the process.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool active() const { return m_active; }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
    bool m_active = false;
};

}  // namespace Quarvex::Testing
