#pragma once

#include <Quarvex/Core/Filesystem.h>

#include <optional>

namespace Quarvex::Utils {

/// Removes a file when the scope ends, unless it is gone by then (renamed into place). Movable,
/// not copyable; a failed removal is not reported.
class FileGuard
{
public:
    explicit FileGuard(const Filesystem::File &file);
    ~FileGuard();
    FileGuard(FileGuard &&other) noexcept;
    /// Takes over the other's file; a file this guard held before is released, not removed.
    FileGuard &operator=(FileGuard &&other) noexcept;
    FileGuard(const FileGuard &) = delete;
    FileGuard &operator=(const FileGuard &) = delete;

    /// The guarded file; an empty file when it guards none.
    const Filesystem::File &file() const;

private:
    std::optional<Filesystem::File> m_file;
};

}  // namespace Quarvex::Utils
