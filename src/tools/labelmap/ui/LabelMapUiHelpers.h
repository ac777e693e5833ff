#pragma once

#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "tools/labelmap/LabelMapEditing.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace Quarvex::LabelMapUi {

/// Offers @p event to @p target with its accepted flag cleared and returns whether the target
/// accepted it.
inline bool forwardEvent(QObject *target, QEvent *event)
{
    event->setAccepted(false);
    QCoreApplication::sendEvent(target, event);
    return event->isAccepted();
}

/// Records a brush stroke's change on the focused frame of @p dataSet's label map, if it has one.
inline void noteStrokeChange(DataSet *dataSet, bool wroteLabel)
{
    DataSet::PixelwiseData *layer = dataSet ? dataSet->pixelwise() : nullptr;
    if (layer)
        LabelMapEditing::noteStrokeChange(*layer, LabelMapEditing::focusedFrame(*dataSet),
                                          wroteLabel);
}

}  // namespace Quarvex::LabelMapUi
