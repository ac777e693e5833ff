#pragma once

#include <Python.h>

#include <memory>

namespace Quarvex {
class SharedImageSet;
}

namespace Quarvex::Python {

/// Image sets as the module "quarvex" shows them to Python, for libraries that link the
/// interpreter library (libQuarvexPythonEmbed.so). The caller holds the interpreter lock.

/// A new reference to a quarvex.SharedImageSet over `set`. Its frames are numpy arrays shaped
/// (slices, height, width, channels) that view the frames' own pixels (no copy) and keep their
/// frame alive; they are read-only unless `writable`.
PyObject *wrapImageSet(std::shared_ptr<SharedImageSet> set, bool writable);

/// The set behind a quarvex.SharedImageSet; null for any other object.
std::shared_ptr<SharedImageSet> unwrapImageSet(PyObject *object);

}  // namespace Quarvex::Python
