#include "io/AtomicWrite.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>

#include <QByteArray>
#include <QImage>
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
    return atomicWrite(path, QByteArray::fromRawData(text.data(), int(text.size())));
}

bool atomicWrite(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool atomicWritePng(const QString &path, const QImage &picture)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && picture.save(&file, "png") && file.commit();
}

}  // namespace Quarvex::IO
