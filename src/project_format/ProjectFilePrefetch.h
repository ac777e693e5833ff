#pragma once

#include <Quarvex/Core/Properties.h>

#include <QString>

#include <optional>
#include <string>
#include <thread>

namespace Quarvex::ProjectHelpers {

/// A project folder's file read and parsed on a worker thread from the moment this is made, so
/// that the reading overlaps the rest of start-up. take() gives the tree exactly when
/// readRootProperties() would give the same one now; otherwise the caller reads the file itself
/// and meets its errors and messages as always. The folder's name is taken as UTF-8 bytes, which
/// is what the file system gets for every name of plain ASCII; it may be made before the
/// application object.
class ProjectFilePrefetch
{
public:
    explicit ProjectFilePrefetch(QString folder);
    ~ProjectFilePrefetch();
    ProjectFilePrefetch(const ProjectFilePrefetch &) = delete;
    ProjectFilePrefetch &operator=(const ProjectFilePrefetch &) = delete;

    /// Waits until the worker has read the file.
    void wait();
    /// Waits for the worker. The tree of `folder`'s file when the worker read that folder, the
    /// file parsed and neither file of the folder changed since (replaced, rewritten or
    /// removed); nothing otherwise. The tree is handed out once.
    std::optional<Properties> take(const QString &folder);

    /// What identifies one version of a file: device, inode (an atomic write makes a new one),
    /// size and modification time. All zero when the file does not exist.
    struct Stamp
    {
        unsigned long long device = 0, inode = 0, size = 0;
        long long seconds = 0, nanoseconds = 0;
        bool operator==(const Stamp &other) const;
    };

private:
    void read();

    const QString m_folder;
    // The two names a project file may have, in the order readRootProperties() tries them,
    // encoded here: the worker uses nothing of Qt while the application object starts.
    const std::string m_xmlPath, m_dbPath;
    Stamp m_xml, m_db;
    std::optional<Properties> m_tree;
    std::thread m_worker;
};

}  // namespace Quarvex::ProjectHelpers
