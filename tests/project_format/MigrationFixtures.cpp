/*
 * Builds and inspects inputs for migration tests. Small files are written to disk and records are
 * assembled with add and at, so a test can compare the folder through snapshot before and after a
 * step. The hooks from fakeImageHooks answer from plain files through the same readFile, which
 * lets a test choose a series UID by writing it as file content.
 */
#include "MigrationFixtures.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include <stdexcept>

namespace Quarvex::MigrationFixtures {

void writeFile(const QString &path, const std::string &content)
{
    Testing::writeFile(path, QByteArray::fromStdString(content));
}

std::string readFile(const QString &path)
{
    return QFileInfo::exists(path) ? Testing::readFile(path).toStdString() : "<missing>";
}

std::map<std::string, std::string> snapshot(const QString &folder)
{
    std::map<std::string, std::string> entries;
    const QDir root(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are relative to the folder, so snapshots of two different roots can be compared
        // directly; a nested file appears as "img/ct.nii".
        entries[root.relativeFilePath(path).toStdString()]
            = it.fileInfo().isDir() ? "<dir>" : readFile(path);
    }
    return entries;
}

ProjectHelpers::MigrationHooks fakeImageHooks()
{
    ProjectHelpers::MigrationHooks hooks;
    hooks.readImage = [](const QString &path,
                         const QString &) -> std::optional<ProjectHelpers::MigrationImageInfo> {
        const QFileInfo info(path);
        if (!info.isFile())
            return std::nullopt;
        ProjectHelpers::MigrationImageInfo image;
        image.topDown = true;
        image.byteSize = uint64_t(info.size());
        image.seriesInstanceUID = readFile(path);
        return image;
    };
    hooks.findLoaders = [](const QString &path) {
        std::vector<std::string> loaders;
        if (QFileInfo(path).isFile() && path.endsWith(QLatin1String(".nii")))
            loaders.push_back("Test.NiftiLoader");
        return loaders;
    };
    return hooks;
}

Properties &add(Properties &parent, const std::string &name)
{
    return *parent.addSubProperties(name);
}

const Properties &at(const Properties &root, const std::string &path)
{
    const Properties *node = &root;
    // Empty parts are skipped, so an empty path returns root itself and a leading slash changes
    // nothing.
    for (const QString &part : QString::fromStdString(path).split('/', Qt::SkipEmptyParts)) {
        node = node->subProperties(part.toStdString());
        if (!node)
            throw std::runtime_error("missing record " + path);
    }
    return *node;
}

Properties &at(Properties &root, const std::string &path)
{
    // The cast to const selects the other overload; without it this function would call itself
    // forever. Casting constness away again is valid because root came in as non-const.
    return const_cast<Properties &>(at(static_cast<const Properties &>(root), path));
}

}  // namespace Quarvex::MigrationFixtures
