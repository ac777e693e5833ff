#pragma once

#include <Quarvex/Core/Expected.h>

class QWidget;

namespace Quarvex {

class DataSet;

namespace UI {

/// Saves the dataset as DataSet::save() does, with the layers written on a worker while a modal
/// window over `parent` shows "Saving..." with a busy bar: the window keeps repainting and takes
/// no input meanwhile. The layers stay editable; the files get them as they were when the save
/// began. When a layer cannot be written, the project's failure callback is asked on this
/// thread (its question box shows here) while the worker waits for the answer. A save is not
/// cancelled half-way: the failure question is the way out of a write that does not succeed.
/// GUI thread only.
Utils::Expected<void> saveDataSetBehindProgress(DataSet &dataSet, QWidget *parent);

}  // namespace UI
}  // namespace Quarvex
