#pragma once

// Scratch files of the fuzz targets: one folder per process, removed when the process ends.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace FuzzHarness {

/// Removes `path` (a file or a folder with its contents) when the process ends normally.
inline void removeAtExit(const std::string &path)
{
    static std::mutex mutex;
    static std::set<std::string> *paths = [] {
        static std::set<std::string> names;
        std::atexit([] {
            std::error_code ignored;
            for (const auto &name : names)
                std::filesystem::remove_all(name, ignored);
        });
        return &names;
    }();
    const std::lock_guard<std::mutex> lock(mutex);
    paths->insert(path);
}

/// "<scratch>/fuzz_<name>_<pid>" followed by `suffix`, removed when the process ends. The
/// scratch folder is $TMPDIR when set (the replay gives each target a folder of its own), else
/// /dev/shm, so that a fuzzing run's inputs stay in memory.
inline std::string scratchPath(const std::string &name, const std::string &suffix = {})
{
    const char *tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/dev/shm";
    std::string path = folder + "/fuzz_" + name + "_" + std::to_string(::getpid()) + suffix;
    removeAtExit(path);
    return path;
}

}  // namespace FuzzHarness
