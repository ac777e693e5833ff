#pragma once

#include <Python.h>

#include <memory>

namespace Quarvex {
class SharedImageSet;
}

namespace Quarvex::Python {

/// Image sets as the module "quarvex" shows them to Python, for libraries that link the
/// interpreter library (libQuarvexPythonEmbed.so). The caller holds the interpreter lock.

/// How Python may use a wrapped set.
enum class Access {
    ReadOnly,        ///< the frames' pixels are viewed, not written; setters refuse
    Writable,        ///< the frames' pixels are viewed and may be written
    CopyOnFirstUse,  ///< Python gets a writable copy, made when the set is first used
};

/// A new reference to a quarvex.SharedImageSet over `set`. Its frames are numpy arrays shaped
/// (slices, height, width, channels) that view the frames' pixels (no copy) and keep their
/// frame alive.
PyObject *wrapImageSet(std::shared_ptr<SharedImageSet> set, Access access);

/// The set behind a quarvex.SharedImageSet; null for any other object.
std::shared_ptr<SharedImageSet> unwrapImageSet(PyObject *object);

}  // namespace Quarvex::Python
