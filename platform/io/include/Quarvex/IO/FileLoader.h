#pragma once

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Data/OwningDataList.h>

#include <functional>
#include <string>
#include <vector>

namespace Quarvex {

class Progress;

namespace IO {

/// Picks the loaders for a file from its extension and runs them until one succeeds.
class FileLoader
{
public:
    /// Loader ids for files without extension, from their content (the DICOM module installs
    /// its header sniff here).
    using ContentSniffer = std::function<std::vector<std::string>(const Filesystem::Path &)>;

    FileLoader();
    ~FileLoader();
    FileLoader(const FileLoader &) = delete;
    FileLoader &operator=(const FileLoader &) = delete;

    /// The known extension: the last section of the file name, or the last two when that is
    /// exactly "gz", lower-cased ("brain.nii.gz" gives "nii.gz", "brain.NII.GZ" gives "gz").
    static std::string knownExtension(const Filesystem::Path &path);
    /// Ids of the registered loaders that claim the known extension, those claiming it as their
    /// first extension first, then registry order; for a file without extension, the sniffer's
    /// answer. May be empty.
    static std::vector<std::string> findIoAlgorithms(const Filesystem::Path &path);
    static void setContentSniffer(ContentSniffer sniffer);

    /// Runs the candidates in order until one reports success; true when one did. `flags` are
    /// accepted for callers that pass them and have no effect here.
    bool load(const Filesystem::Path &path, int flags = 0, Progress *progress = nullptr);

    /// 0 after a successful load, else the last loader's status (1 when none was found); −1
    /// before load().
    int status() const { return m_status; }
    const std::string &statusText() const { return m_statusText; }
    /// Ids of the loaders run by the last load(), in order.
    const std::vector<std::string> &loadersUsed() const { return m_loadersUsed; }
    OwningDataList &output() { return m_output; }
    OwningDataList takeOutput() { return std::move(m_output); }

private:
    int m_status = -1;
    std::string m_statusText;
    std::vector<std::string> m_loadersUsed;
    OwningDataList m_output;
};

}  // namespace IO
}  // namespace Quarvex
