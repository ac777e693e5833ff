#include "io/AtomicWrite.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>

#include <QSaveFile>

#include <string>

namespace Quarvex::IO {

bool atomicWrite(const QString &path, const Properties &tree)
{
    const std::string text = PropertiesIO::saveToString(tree, PropertiesIO::XML, "");
    if (text.empty())
        return false;

    // A failure here shows up as a failed open below.
    Filesystem::Path(path.toStdString()).parentDirectory().createRecursive();

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const auto size = static_cast<qint64>(text.size());
    if (file.write(text.data(), size) != size) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace Quarvex::IO
