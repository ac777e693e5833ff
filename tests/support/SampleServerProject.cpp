#include "support/SampleServerProject.h"

#include <Quarvex/Testing/FakeAnnotationServer.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRadialGradient>

namespace Quarvex::Testing {

std::string sampleThumbnailPng(int seed)
{
    QImage image(200, 200, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QRadialGradient body(100, 100, 90);
        body.setColorAt(0.0, QColor(150, 150, 150));
        body.setColorAt(1.0, QColor(60, 60, 60));
        painter.setBrush(body);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(100, 100), 88, 70);
        painter.setBrush(QColor(20, 20, 20));
        painter.drawEllipse(QPointF(65 + seed * 3, 95), 26, 38);
        painter.drawEllipse(QPointF(135 - seed * 3, 95), 26, 38);
        painter.setBrush(QColor(230, 230, 230));
        painter.drawEllipse(QPointF(100, 140 - seed * 4), 9, 9);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

int addSampleServerProject(FakeAnnotationServer &server, int datasets)
{
    server.addUser("demo", "demo");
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
    const char *const patients[] = {"Patient A", "Patient B", "Patient C", "Patient D"};
    for (int i = 0; i < datasets; ++i) {
        nlohmann::json dataset = {
            {"name", "Chest CT " + std::to_string(i + 1)},
            {"meta_data",
             {{"dimensions", {{"width", 512}, {"height", 512}, {"slices", 120}, {"channels", 1}}},
              {"spacing", {{"x", 0.7}, {"y", 0.7}, {"z", 2.5}}},
              {"modality", "CT"},
              {"image_number", 1},
              {"patient_name", patients[i % 4]},
              {"grouping", {patients[i % 4], "Study 1", "Series 1"}}}}};
        server.addDataset(project, dataset, sampleThumbnailPng(i), false);
    }
    return project;
}

}  // namespace Quarvex::Testing
