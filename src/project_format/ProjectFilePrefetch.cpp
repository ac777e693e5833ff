#include "project_format/ProjectFilePrefetch.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/PropertiesIO.h>

#include <QFile>

#include <sys/stat.h>

#include <exception>
#include <utility>

namespace Quarvex::ProjectHelpers {

namespace {

/// The two names a project file may have, in the order readRootProperties() tries them.
QString xmlPath(const QString &folder)
{
    return folder + QStringLiteral("/project.xml");
}

QString dbPath(const QString &folder)
{
    return folder + QStringLiteral("/project_db");
}

std::string encoded(const QString &path)
{
    return QFile::encodeName(path).toStdString();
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
        const std::string xml = encoded(xmlPath(m_folder));
        const std::string db = encoded(dbPath(m_folder));
        // Taken before the read: a file replaced while it is read differs from its stamp.
        m_xml = stampOf(xml);
        m_db = stampOf(db);
        auto root = PropertiesIO::parseXMLFile(xml);
        if (!root && root.error().code == Error::Code::NotFound)
            root = PropertiesIO::parseXMLFile(db);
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
    if (!(stampOf(encoded(xmlPath(folder))) == m_xml && stampOf(encoded(dbPath(folder))) == m_db))
        return std::nullopt;
    return tree;
}

}  // namespace Quarvex::ProjectHelpers
