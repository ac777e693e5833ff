/*
 * Builds a QIcon from the compiled-in resources by trying names in order until one yields
 * something. For each name the sized folders come first, then the two unsized places, then the
 * same search for the ".svg" sibling of a ".png" name. A name that fails together with its
 * alternatives gives an empty icon and a warning.
 */
#include <Quarvex/Core/Log.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <set>

namespace Quarvex::QtHelpers {

namespace {

constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128};

// Adds every resource that exists for `name`; true when at least one was found.
bool addResources(QIcon &icon, const QString &name)
{
    bool found = false;
    const QFileInfo info(name);
    const QString hiDpi = info.completeBaseName() + QStringLiteral("@2x.") + info.suffix();
    for (int size : kIconSizes) {
        for (const QString &file : {name, hiDpi}) {
            const QString path = QStringLiteral(":/icons/%1/%2").arg(size).arg(file);
            if (QFile::exists(path)) {
                // Keeps going after a hit, so one icon collects the files of all sizes that exist.
                icon.addFile(path, QSize(size, size));
                found = true;
            }
        }
    }
    if (found)
        return true;
    // A fallback for names without any sized file; the first hit ends the search.
    for (const QString &path : {QStringLiteral(":/") + name, QStringLiteral(":/kx/") + name}) {
        if (QFile::exists(path)) {
            icon.addFile(path);
            return true;
        }
    }
    return false;
}

bool addNamed(QIcon &icon, const std::string &name)
{
    const QString qname = QString::fromStdString(name);
    if (addResources(icon, qname))
        return true;
    // Our icons are drawn as vectors: a ".png" name is also served by its ".svg" sibling.
    if (qname.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        return addResources(icon, qname.left(qname.size() - 4) + QStringLiteral(".svg"));
    return false;
}

}  // namespace

QIcon generateMultiSizeIcon(const std::string &name, const std::vector<std::string> &alternatives)
{
    QIcon icon;
    if (addNamed(icon, name))
        return icon;
    for (const std::string &alternative : alternatives) {
        if (addNamed(icon, alternative))
            return icon;
    }
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> lock(mutex);
    // insert() reports true for a new name alone, so repeated requests do not flood the log. The
    // lock covers the shared set.
    if (reported.insert(name).second)
        QVX_LOG_WARN("QtHelpers", "Icon not found: {}", name);
    return icon;
}

}  // namespace Quarvex::QtHelpers
