/*
 * Fills a fake annotation server with projects and generates the images they serve. The larger
 * project gets a user, permissions, instructions, painted thumbnails and computed CT volumes; the
 * small one gets two datasets that share one tiny image. In both, the project is added first
 * because its id is needed to add datasets, and each dataset's id is then needed to attach its
 * image. Images reach the server as the bytes of their serialised form.
 */
#include "support/SampleServerProject.h"

#include "io/QvfStorage.h"
#include "support/SampleImages.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>

namespace Quarvex::Testing {

std::string sampleThumbnailPng(int seed)
{
    QImage image(200, 200, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        // The inner scope ends the painter before the image is saved, so all drawing is finished
        // by then. Shapes are painted back to front, each covering what lies below it.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QRadialGradient body(100, 100, 90);
        // Cycles through four greys: 120, 150, 180 and 210, so seed 5 looks like seed 1 in this
        // respect.
        const int grey = 120 + 30 * (seed % 4);
        body.setColorAt(0.0, QColor(grey, grey, grey));
        body.setColorAt(1.0, QColor(60, 60, 60));
        painter.setBrush(body);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(100, 100), 88, 70);
        painter.setBrush(QColor(20, 20, 20));
        // A growing seed moves the two dark ellipses towards each other: seed 2 puts their centres
        // at x 71 and 129. The small bright disc moves up at the same time, to y 132.
        painter.drawEllipse(QPointF(65 + seed * 3, 95), 26, 38);
        painter.drawEllipse(QPointF(135 - seed * 3, 95), 26, 38);
        painter.setBrush(QColor(230, 230, 230));
        painter.drawEllipse(QPointF(100, 140 - seed * 4), 9, 9);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Copies by length, so zero bytes within the PNG data are kept.
    return bytes.toStdString();
}

std::unique_ptr<SharedImageSet> sampleCtVolume(int seed)
{
    constexpr int kSize = 128;
    constexpr int kSlices = 24;
    auto pixels
        = TypedImage<uint16_t>::zeros(ImageDescriptor(PixelType::UInt16, kSize, kSize, kSlices));
    // Tests a point against an axis-parallel ellipse by scaling both distances to its radii;
    // points on the rim count as inside.
    const auto inside = [](double x, double y, double cx, double cy, double rx, double ry) {
        const double dx = (x - cx) / rx;
        const double dy = (y - cy) / ry;
        return dx * dx + dy * dy <= 1.0;
    };
    for (int z = 0; z < kSlices; ++z) {
        // The chest narrows towards both ends of the stack.
        const double taper = 1.0 - 0.25 * std::abs(z - kSlices / 2.0) / (kSlices / 2.0);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                uint16_t value = 0;
                // The other shapes are tested only within the body, so pixels outside it stay 0.
                // The taper is 1 on slice 12 and 0.75 on slice 0, where the body's half-width
                // shrinks from 56 to 42 pixels.
                if (inside(x, y, 64, 64, 56 * taper, 44 * taper)) {
                    // The small repeating pattern gives values from 1040 to 1059 instead of a flat
                    // area. The tests below run in order and the last match wins.
                    value = uint16_t(1040 + (x * 7 + y * 3 + z * 5) % 20);
                    if (inside(x, y, 42 + seed, 60, 17 * taper, 26 * taper)
                        || inside(x, y, 86 - seed, 60, 17 * taper, 26 * taper))
                        value = uint16_t(180 + (x + y) % 30);
                    // This ellipse and the next do not taper. It overwrites the two dark ellipses
                    // where they overlap, and moves up as the seed grows.
                    if (inside(x, y, 66, 74 - seed, 13, 11))
                        value = 1120;
                    // The disc reaches from y 91 to 105, but on slice 0 the body ends at y 97, so
                    // its lower part is cut off there.
                    if (inside(x, y, 64, 98, 7, 7))
                        value = 1900;
                }
                pixels->at(x, y, z) = value;
            }
    }
    auto shared = std::make_shared<SharedImage>(std::move(pixels));
    // The size and spacing are repeated in the dataset metadata of addSampleServerProject and must
    // be changed together with it.
    shared->setSpacing(Eigen::Vector3d(2.5, 2.5, 5.0), true);
    auto image = std::make_unique<SharedImageSet>();
    image->add(shared);
    image->setModality(Data::Modality::CT);
    return image;
}

int addSampleServerProject(FakeAnnotationServer &server, int datasets)
{
    server.addUser("demo", "demo");
    // The JSON library turns a braced list into an object only if each element is a pair that
    // starts with a string. The additional brace level around layers, labels and tags therefore
    // makes them arrays, even with a single element.
    const nlohmann::json description
        = {{"name", "Chest CT Review"},
           {"revision", 1},
           {"internal_data_storage", true},
           {"meta_data", {{"groupingHierachy", {"Patient", "Study", "Series"}}}},
           {"layers",
            {{{"name", "Organs"},
              {"type", 0},
              {"labels",
               {{{"name", "Lung"}, {"type", 0}, {"color", "#3ba7e0"}, {"value", 1}},
                {{"name", "Heart"}, {"type", 0}, {"color", "#e05a4f"}, {"value", 2}}}}},
             {{"name", "Findings"},
              {"type", 3},
              {"labels",
               {{{"name", "Nodule"}, {"type", 3}, {"color", "#f2c94c"}, {"geometry", 0}}}}}}},
           {"tags",
            {{{"name", "Reviewed"},
              {"type_", 0},
              {"color", "#27ae60"},
              {"readonly", false},
              {"values", nlohmann::json::array()}}}}};
    const int project = server.addProject(description);
    server.setPermissions(project, nlohmann::json{{"user_id", 1},
                                                  {"can_delete ", false},
                                                  {"can_edit_config", true},
                                                  {"can_add_data", true},
                                                  {"can_edit_data", true},
                                                  {"can_delete_data", false},
                                                  {"can_annotate", true}});
    server.setInstructions(project,
                           "<h3>Annotation instructions</h3><p>Outline both <b>lungs</b> and the "
                           "<b>heart</b> on every slice.</p><p>Mark each nodule larger than 3 mm "
                           "with a landmark.</p>");
    // Datasets are dealt out in turn, so the fifth belongs to "Patient A" again and shares its
    // grouping with the first.
    const char *const patients[] = {"Patient A", "Patient B", "Patient C", "Patient D"};
    for (int i = 0; i < datasets; ++i) {
        nlohmann::json dataset
            = {{"name", "Chest CT " + std::to_string(i + 1)},
               {"meta_data",
                {{"dimensions", {{"width", 128}, {"height", 128}, {"slices", 24}, {"channels", 1}}},
                 {"spacing", {{"x", 2.5}, {"y", 2.5}, {"z", 5.0}}},
                 {"modality", "CT"},
                 {"image_number", 1},
                 {"patient_name", patients[i % 4]},
                 {"grouping", {patients[i % 4], "Study 1", "Series 1"}}}}};
        // The thumbnail uses the plain index but the volume only i % 4, so datasets 1 and 5 serve
        // the same volume under different thumbnails.
        const int id = server.addDataset(project, dataset, sampleThumbnailPng(i), false);
        // The image a client downloads when it opens the dataset.
        const auto file = IO::sharedImageSetToBuffer(*sampleCtVolume(i % 4), nullptr);
        // When serialising yields nothing, the dataset still exists but gets no image.
        if (file)
            server.setDatasetImage(
                project, id,
                std::string(reinterpret_cast<const char *>(file->data()), file->size()));
    }
    return project;
}

std::string qvfBytesOf(const SharedImageSet &image)
{
    const auto buffer = IO::sharedImageSetToBuffer(image, nullptr);
    // The explicit size matters: the bytes are binary and may contain zeros, which would otherwise
    // end the string.
    return std::string(reinterpret_cast<const char *>(buffer->data()), buffer->size());
}

SmallServerProject addSmallServerProject(FakeAnnotationServer &server, const std::string &name,
                                         bool withLayer)
{
    // Starts as an explicit array, so that without a layer the project is sent an empty list and
    // not null.
    nlohmann::json layers = nlohmann::json::array();
    if (withLayer)
        layers.push_back({{"name", "Organs"},
                          {"type", 0},
                          {"labels", {{{"name", "Lung"}, {"color", "#3ba7e0"}, {"value", 1}}}}});
    SmallServerProject project;
    project.projectId = server.addProject(
        {{"name", name}, {"layers", layers}, {"tags", nlohmann::json::array()}});
    // Serialised once and attached to both datasets. The size 8 x 6 x 4 has to agree with the
    // dimensions in the metadata below.
    const std::string image = qvfBytesOf(*makeCt(1, 8, 6, 4));
    for (const char *dataset : {"a", "b"}) {
        const int id = server.addDataset(
            project.projectId,
            {{"name", dataset},
             {"meta_data",
              {{"dimensions", {{"width", 8}, {"height", 6}, {"slices", 4}, {"channels", 1}}},
               {"image_number", 1}}}},
            {}, false);
        server.setDatasetImage(project.projectId, id, image);
        project.datasetIds.push_back(id);
    }
    return project;
}

}  // namespace Quarvex::Testing
