/*
 * Copies an 8-bit, single-slice image of one, three or four channels into a new QImage, and
 * returns a null one for other input or when the allocation fails.
 */
#include <Quarvex/Data/MemImage.h>
#include <Quarvex/Views/QtImageIO.h>

#include <cstring>

namespace Quarvex::QtImageIO {

QImage convertMemToQt(const MemImage &image)
{
    const ImageDescriptor &d = image.descriptor();
    if (d.pixelType != PixelType::UInt8 || d.slices != 1 || d.width <= 0 || d.height <= 0)
        return {};
    QImage::Format format;
    switch (d.channels) {
    case 1:
        format = QImage::Format_Grayscale8;
        break;
    case 3:
        format = QImage::Format_RGB888;
        break;
    case 4:
        format = QImage::Format_RGBA8888;
        break;
    default:
        return {};
    }
    QImage out(d.width, d.height, format);
    if (out.isNull())
        return {};
    // Pixel bytes only, without padding: an RGB row 5 pixels wide has 15, while QImage starts its
    // next row after 16, so the rows are copied one by one.
    const size_t rowBytes = size_t(d.width) * size_t(d.channels);
    const auto *source = static_cast<const uint8_t *>(image.rawPointer());
    // Rows are stored top row first, as QImage keeps them; QImage pads rows to 4 bytes.
    for (int y = 0; y < d.height; ++y)
        std::memcpy(out.scanLine(y), source + rowBytes * size_t(y), rowBytes);
    return out;
}

}  // namespace Quarvex::QtImageIO
