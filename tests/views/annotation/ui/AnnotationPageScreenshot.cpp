// Renders the annotation page with a loaded volume and its label map into a PNG, for looking at
// the page under a virtual display: annotation_page_screenshot <out.png>
#include "PageFixture.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptorIntake.h"
#include "dataset/DataSetGeometricAnnotationData.h"
#include "project/ProjectSortFilter.h"
#include "project/ThumbnailLoader.h"
#include "support/Controls.h"
#include "tools/framework/ui/StandardToolPanel.h"
#include "views/annotation/ui/AnnotationView.h"
#include "views/annotation/ui/DatasetStrip.h"

#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Qt/TransferFunctionDisplayWidget.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/InteractiveViewOptionsOverlay.h>
#include <Quarvex/Views/ThumbnailManager.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

using namespace Quarvex;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(
            stderr,
            "usage: annotation_page_screenshot <page.png> [options.png [preset-dialog.png]]\n");
        return 2;
    }
    UI::applyApplicationStyle(app);

    const int slices = 48;
    // Two label-map layers, so the page offers its layer chooser, and an annotation layer with
    // a landmark, a line and a box type.
    std::vector<ProjectLayers::GeometricAnnotationType> marks(3);
    marks[0].name = "Apex";
    marks[0].kind = GeometricAnnotationKind::Landmark;
    marks[0].color = Eigen::Vector4d(1.0, 0.85, 0.1, 1.0);
    marks[1].name = "Femur";
    marks[1].kind = GeometricAnnotationKind::LineMeasurement;
    marks[1].color = Eigen::Vector4d(0.2, 0.9, 1.0, 1.0);
    marks[2].name = "Lesion";
    marks[2].kind = GeometricAnnotationKind::BoundingBox;
    marks[2].color = Eigen::Vector4d(0.4, 1.0, 0.3, 1.0);
    auto project = Testing::pageProject(slices, 6, Modality::CT, true, true, marks);
    Testing::addPageDescriptors(*project, 4);
    // Tags, shown as chips on the strip's tiles.
    std::vector<TagType> tags(3);
    tags[0].name = "Reviewed";
    tags[0].color = QColor(220, 60, 60);
    tags[1].name = "Quality";
    tags[1].kind = TagType::Enum;
    tags[1].appendNewEnumValue("unrated");
    tags[1].appendNewEnumValue("good");
    tags[1].color = QColor(70, 170, 90);
    tags[2].name = "Score";
    tags[2].kind = TagType::Float;
    tags[2].color = QColor(90, 120, 230);
    project->tagSystem().defineNewTags(tags);
    ProjectSortFilter sortFilter(*project);
    const std::vector<DataDescriptor *> &records = sortFilter.sortedFiltered();
    for (std::size_t i = 0; i < records.size(); ++i)
        DataDescriptor::Intake::setTagValues(
            *records[i], {TagValue::fromBool(i % 2 == 0), TagValue::fromEnum(i % 3 == 0 ? 1 : 0),
                          TagValue::fromFloat(i == 1 || i == 3 ? 0.5f : 0.0f)});
    AnnotationView page(*project, &sortFilter, StandardToolPanel::factory(*project, nullptr, false),
                        false);
    page.resize(1280, 800);
    page.show();
    Testing::loadPageDataSet(*project, slices, 6);

    // A label where the bright sphere is.
    DataSet *dataSet = project->currentDataSet();
    SharedImageSet *labels = dataSet->pixelwise()->labelMap();
    SharedImageSet *image = dataSet->image();
    for (int f = 0; f < labels->size(); ++f) {
        auto *out = static_cast<TypedImage<uint8_t> *>(labels->mem(f));
        const auto *in = static_cast<const TypedImage<uint16_t> *>(image->mem(f));
        if (!out || !in)
            continue;
        for (int z = 0; z < slices; ++z)
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 32; ++x)
                    if (in->at(x, y, z) >= 1000 && x < 16)
                        out->at(x, y, z) = 1;
    }
    dataSet->pixelwise()->setHasData(0, true, false);
    // A landmark, a line measurement and a box through the middle slice of the first frame.
    GeometricAnnotation apex, femur, lesion;
    apex.type = 0;
    apex.geometry = Eigen::Vector3d(4.0, 2.0, 0.0);
    femur.type = 1;
    femur.geometry
        = Geometry::LineSegment(Eigen::Vector3d(-12.0, -7.0, 0.0), Eigen::Vector3d(9.0, -7.0, 0.0));
    dataSet->geometricAnnotations()->add(0, apex);
    dataSet->geometricAnnotations()->add(0, femur);
    lesion.type = 2;
    lesion.geometry
        = Geometry::AlignedBox(Eigen::Vector3d(-7.0, -4.0, -6.0), Eigen::Vector3d(1.0, 5.0, 6.0));
    dataSet->geometricAnnotations()->add(0, lesion);
    page.updateDataVisualization();

    // Strip tiles: every record shows the loaded volume's thumbnail (they are in memory only).
    const QImage thumbnail
        = ThumbnailManager::instance().renderThumbnail(*image, QSize(200, 200), Qt::black);
    for (const auto &d : project->descriptors()) {
        auto copy = std::make_unique<QImage>(thumbnail);
        Testing::control<DatasetStrip>(page, "DatasetStrip")
            ->thumbnailLoader()
            ->addThumbnail(d->thumbnailPath(), d->identifier(), copy);
    }

    // Taken once the windowing bar has counted its histogram (on its worker).
    GUI::QtDisplayWidget *display = Testing::control<GUI::QtDisplayWidget>(page, "DisplayWidget");
    QObject::connect(
        Testing::control<TransferFunctionDisplayWidget>(page, "TransferFunctionDisplayWidget"),
        &TransferFunctionDisplayWidget::histogramReady, &page, [&] {
            page.resetViews(false);  // once the views have their size
            display->repaintNow();
            const QPixmap shot = page.grab();
            bool saved = shot.save(QString::fromLocal8Bit(argv[1]));
            // The same page after L, which hides the label map ("<name>-hidden.png" beside it).
            {
                QWidget *canvas = display->canvas();
                QKeyEvent press(QEvent::KeyPress, Qt::Key_L, Qt::NoModifier, "l");
                QApplication::sendEvent(canvas ? canvas : display, &press);
                display->repaintNow();
                QString hidden = QString::fromLocal8Bit(argv[1]);
                hidden.insert(hidden.endsWith(".png") ? hidden.size() - 4 : hidden.size(),
                              "-hidden");
                saved = page.grab().save(hidden) && saved;
                QKeyEvent again(QEvent::KeyPress, Qt::Key_L, Qt::NoModifier, "l");
                QApplication::sendEvent(canvas ? canvas : display, &again);
                display->repaintNow();
            }
            // The display-options widget of the axial view, as its button opens it.
            if (argc > 2)
                for (const auto &o : page.display().view(1)->overlays())
                    if (auto *button
                        = dynamic_cast<GUI::InteractiveViewOptionsOverlay *>(o.get())) {
                        GUI::View &axial = *page.display().view(1);
                        std::unique_ptr<QWidget> options
                            = button->displayOptionsWidgetCreator()(axial.primaryData(), axial);
                        if (options) {
                            options->setStyleSheet(app.styleSheet());
                            options->adjustSize();
                            options->show();
                            saved = options->grab().save(QString::fromLocal8Bit(argv[2])) && saved;
                            // Its "Add" button asks for the preset's name: taken and cancelled.
                            if (argc > 3)
                                if (auto *add = options->findChild<QPushButton *>("AddPreset")) {
                                    QTimer::singleShot(0, [&] {
                                        if (QWidget *dialog = QApplication::activeModalWidget()) {
                                            saved = dialog->grab().save(
                                                        QString::fromLocal8Bit(argv[3]))
                                                    && saved;
                                            static_cast<QDialog *>(dialog)->reject();
                                        }
                                    });
                                    add->click();
                                }
                        }
                    }
            app.exit(saved ? 0 : 1);
        });
    return app.exec();
}
