#pragma once

// The window of the platform's development screenshot programs: the radiology display framed
// and dressed as the application shows it.
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Views/DefaultEventHandlers.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/Overlays.h>
#include <Quarvex/Views/View.h>

#include <QApplication>
#include <QColor>
#include <QString>

#include <memory>
#include <vector>

namespace Quarvex::ScreenshotTools {

/// Frames the display's views on a dark background, gives each view its default camera handler
/// and adds the radiology overlays named by `overlays`.
inline void dressDisplay(GUI::RadiologyDisplay &display, int overlays)
{
    display.setBackgroundColor(QColor(24, 24, 28));
    std::vector<GUI::View *> views;
    for (const auto &v : display.views()) {
        views.push_back(v.get());
        v->setBorderOptions({true, 1, 0, QColor(70, 70, 80), 0, QColor(), false});
        if (auto *s = dynamic_cast<GUI::SliceView *>(v.get()))
            s->addEventHandler(std::make_unique<GUI::SliceViewDefaultEventHandler>(*s));
        else if (auto *vol = dynamic_cast<GUI::VolumeView *>(v.get()))
            vol->addEventHandler(std::make_unique<GUI::VolumeViewDefaultEventHandler>(*vol));
    }
    GUI::RadiologyViewOverlays::addOverlays(views, overlays);
}

/// Shows the display in a window of `width` x `height` titled `title`, then fits every view to
/// its data.
inline std::unique_ptr<GUI::QtDisplayWidget>
showDisplay(GUI::Display &display, const QString &title, int width, int height)
{
    auto widget = std::make_unique<GUI::QtDisplayWidget>(&display);
    widget->setWindowTitle(title);
    widget->resize(width, height);
    widget->show();
    QApplication::processEvents();
    for (const auto &v : display.views())
        v->fitToData();
    return widget;
}

}  // namespace Quarvex::ScreenshotTools
