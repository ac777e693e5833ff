/*
 * Deletes the held file on destruction if it still exists; a move hands that duty over to the
 * target guard.
 */
#include "ml/FileGuard.h"

namespace Quarvex::Utils {

FileGuard::FileGuard(const Filesystem::File &file)
    : m_file(file)
{
}

FileGuard::~FileGuard()
{
    try {
        if (m_file && m_file->exists())
            m_file->remove();
    } catch (...) {  // a destructor never throws
    }
}

FileGuard::FileGuard(FileGuard &&other) noexcept
    : m_file(std::move(other.m_file))
{
    // A moved-from optional still holds a value, so without the reset the source's destructor
    // could remove the file as well.
    other.m_file.reset();
}

FileGuard &FileGuard::operator=(FileGuard &&other) noexcept
{
    if (this != &other) {
        m_file = std::move(other.m_file);
        other.m_file.reset();
    }
    return *this;
}

const Filesystem::File &FileGuard::file() const
{
    static const Filesystem::File none;
    return m_file ? *m_file : none;
}

}  // namespace Quarvex::Utils
