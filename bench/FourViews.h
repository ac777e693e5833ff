// What the probes that run the application on the real-size CT look for: the gallery's first
// tile to open, and the four-view layout showing a volume.
#pragma once

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Views/Display.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QWidget>

namespace Quarvex::Bench {

/// Whether every slice view and the 3D view of `display` is laid out and shows a volume.
inline bool showsVolumeInFourViews(const GUI::Display &display)
{
    int showing = 0;
    for (const auto &view : display.views()) {
        if (view->kind() == GUI::View::View2D)
            continue;
        const SharedImageSet *data = view->primaryData();
        if (!view->isVisible() || view->viewport().isEmpty() || !data || data->empty())
            return false;
        ++showing;
    }
    return showing == 4;
}

/// The database page's gallery on screen with its first tile laid out, or null.
inline QAbstractItemView *galleryWithATile()
{
    for (QWidget *widget : QApplication::allWidgets()) {
        if (widget->objectName() != QStringLiteral("Database"))
            continue;
        for (auto *view : widget->findChildren<QAbstractItemView *>())
            if (view->isVisible() && view->model() && view->model()->rowCount() > 0
                && !view->visualRect(view->model()->index(0, 0)).isEmpty())
                return view;
    }
    return nullptr;
}

}  // namespace Quarvex::Bench
