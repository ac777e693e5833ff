#include "io/AtomicWrite.h"

#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <string>

namespace Quarvex::IO {

bool atomicWrite(const QString &path, const Properties &tree)
{
    // Streamed to the temporary file through the writer's reused buffer: no text of the whole
    // tree is built. Where the folder is still to be made, the text is built first, so that a
    // tree that cannot be written makes no folder either.
    if (QFileInfo(QFileInfo(path).absolutePath()).isDir())
        return PropertiesIO::saveToXML(tree, QFile::encodeName(path).toStdString(), 0, "");

    const std::string text = PropertiesIO::saveToString(tree, PropertiesIO::XML, "");
    if (text.empty())
        return false;

    // A failure here shows up as a failed open below.
    Filesystem::Path(path.toStdString()).parentDirectory().createRecursive();
    return atomicWrite(path, QByteArray::fromRawData(text.data(), int(text.size())));
}

bool atomicWrite(const QString &path, const QByteArray &bytes)
{
    return AtomicFile::writeFile(QFile::encodeName(path).toStdString(), bytes.constData(),
                                 size_t(bytes.size()))
        .has_value();
}

bool atomicWritePng(const QString &path, const QImage &picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    return buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "png")
           && atomicWrite(path, bytes);
}

bool atomicCopy(const QString &source, const QString &target)
{
    QFile in(source);
    if (!QFileInfo(source).isFile() || !in.open(QIODevice::ReadOnly))
        return false;
    QDir().mkpath(QFileInfo(target).absolutePath());
    AtomicFile out(QFile::encodeName(target).toStdString());
    if (!out.open())
        return false;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(chunk.data(), chunk.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (!out.write(chunk.constData(), size_t(n)))
            return false;
    }
    return out.commit();
}

}  // namespace Quarvex::IO
