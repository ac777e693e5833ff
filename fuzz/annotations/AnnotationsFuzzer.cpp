// Feeds arbitrary bytes to both readers of geometric annotations: as an annotation file (XML
// property tree) and as a server's layer answer (JSON), each against a layer with one type of
// every kind and three frames. Whatever one reader accepts must come back unchanged through its
// writer, so that saving never changes what was opened.
#include "io/GeometricAnnotationFiles.h"
#include "io/ServerAnnotations.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using Quarvex::GeometricAnnotationKind;
using Types = std::vector<Quarvex::ProjectLayers::GeometricAnnotationType>;

const Types &layerTypes()
{
    static const Types types = [] {
        Types made(3);
        made[0].id = 11;
        made[0].name = "Point";
        made[0].kind = GeometricAnnotationKind::Landmark;
        made[1].id = 12;
        made[1].name = "Box";
        made[1].kind = GeometricAnnotationKind::BoundingBox;
        made[2].id = 13;
        made[2].name = "Line";
        made[2].kind = GeometricAnnotationKind::LineMeasurement;
        return made;
    }();
    return types;
}

constexpr uint32_t kFrames = 3;

void annotationFile(std::string_view text)
{
    using namespace Quarvex;
    const auto tree = PropertiesIO::loadFromString(text, PropertiesIO::XML);
    if (!tree)
        return;
    const auto frames = IO::loadGeometricAnnotations(*tree, kFrames, layerTypes());
    if (!frames) {
        if (frames.error().empty())
            std::abort();  // every refusal must say why
        return;
    }
    Properties written;
    IO::saveGeometricAnnotations(*frames, written);
    const auto again = IO::loadGeometricAnnotations(written, kFrames, layerTypes());
    if (!again || *again != *frames)
        std::abort();
}

void serverAnswer(const QByteArray &body)
{
    using namespace Quarvex;
    const auto frames = IO::annotationsFromServerJson(body, kFrames, layerTypes());
    if (!frames)
        return;
    const QByteArray stored
        = "{\"annotations\":" + IO::annotationsToServerJson(*frames, layerTypes()) + "}";
    const auto again = IO::annotationsFromServerJson(stored, kFrames, layerTypes());
    if (!again || *again != *frames)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    annotationFile(std::string_view(reinterpret_cast<const char *>(data), size));
    serverAnswer(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    return 0;
}
