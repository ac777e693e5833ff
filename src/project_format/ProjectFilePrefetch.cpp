#include "project_format/ProjectFilePrefetch.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/PropertiesIO.h>

#include <sys/stat.h>

#include <exception>
#include <utility>

namespace Quarvex::ProjectHelpers {

namespace {

/// The path's bytes. Not QFile::encodeName(): this runs before the application object has set
/// the process's locale up, and the locale's codec would be fixed for the whole process.
std::string encoded(const QString &path)
{
    return path.toUtf8().toStdString();
}

ProjectFilePrefetch::Stamp stampOf(const std::string &path)
{
    struct stat status
    {
    };
    if (::stat(path.c_str(), &status) != 0)
        return {};
    return {static_cast<unsigned long long>(status.st_dev),
            static_cast<unsigned long long>(status.st_ino),
            static_cast<unsigned long long>(status.st_size),
            static_cast<long long>(status.st_mtim.tv_sec),
            static_cast<long long>(status.st_mtim.tv_nsec)};
}

}  // namespace

bool ProjectFilePrefetch::Stamp::operator==(const Stamp &other) const
{
    return device == other.device && inode == other.inode && size == other.size
           && seconds == other.seconds && nanoseconds == other.nanoseconds;
}

ProjectFilePrefetch::ProjectFilePrefetch(QString folder)
    : m_folder(std::move(folder))
    , m_xmlPath(encoded(m_folder + QStringLiteral("/project.xml")))
    , m_dbPath(encoded(m_folder + QStringLiteral("/project_db")))
    , m_worker([this] { read(); })
{
}

ProjectFilePrefetch::~ProjectFilePrefetch()
{
    wait();
}

void ProjectFilePrefetch::read()
{
    // Only what readRootProperties() would accept without a word: a file that fails to parse
    // is left to it, so that its reason is logged on the thread that opens the project.
    try {
        // Taken before the read: a file replaced while it is read differs from its stamp.
        m_xml = stampOf(m_xmlPath);
        m_db = stampOf(m_dbPath);
        auto root = PropertiesIO::parseXMLFile(m_xmlPath);
        if (!root && root.error().code == Error::Code::NotFound)
            root = PropertiesIO::parseXMLFile(m_dbPath);
        if (root)
            m_tree = std::move(root).value();
    } catch (const std::exception &) {
        // Out of memory, say: the thread that opens the project reads the file again and
        // meets the failure there.
        m_tree.reset();
    }
}

void ProjectFilePrefetch::wait()
{
    if (m_worker.joinable())
        m_worker.join();
}

std::optional<Properties> ProjectFilePrefetch::take(const QString &folder)
{
    wait();
    if (folder != m_folder || !m_tree)
        return std::nullopt;
    std::optional<Properties> tree = std::exchange(m_tree, std::nullopt);
    if (!(stampOf(m_xmlPath) == m_xml && stampOf(m_dbPath) == m_db))
        return std::nullopt;
    return tree;
}

}  // namespace Quarvex::ProjectHelpers
