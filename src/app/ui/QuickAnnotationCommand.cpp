/*
 * Turns a parsed command into a visible single-image window: the project and window are built
 * first, then the view gets its image and save target.
 */
#include "app/ui/QuickAnnotationCommand.h"

#include "app/SingleImageSave.h"
#include "app/ui/AnnotationOnlyView.h"
#include "app/ui/QuarvexVindra.h"

namespace Quarvex {

std::unique_ptr<QuarvexVindra> startQuickAnnotation(const Vindra::Args::AnnotateCommand &command)
{
    std::unique_ptr<QuarvexVindra> application
        = QuarvexVindra::quickAnnotation(command.projectConfig);
    // Never null here, since quickAnnotation runs initUI with annotationOnly set, which creates
    // this view.
    AnnotationOnlyView &view = *application->annotationOnlyView();
    // A segmentation file is used only together with an image.
    if (command.imageFile)
        view.loadFromPath(QString::fromStdString(*command.imageFile),
                          QString::fromStdString(command.segmentationFile.value_or("")));
    if (command.exportPath)
        view.setSaveTarget(
            SingleImageSave::Target{Filesystem::Url(*command.exportPath), command.fromLink, false});
    view.setLoadButtonVisible(!command.imageFile);
    return application;
}

}  // namespace Quarvex
