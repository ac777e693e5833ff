#pragma once

#include <memory>
#include <string>

namespace Quarvex {

class DataDescriptor;
class SharedImageSet;

/// The application's side of the Python bridge library (libQuarvexVindraPythonBridge.so), which
/// runs scripts on a dataset; start-up owns the one instance. Callers hold the interpreter lock.
///
/// A script defines run(image, labels, info) and returns a label map or None: `image` is the
/// dataset's image (read-only numpy views of its own pixels), `labels` a copy of the label map
/// that the script may change, `info` a dict with the dataset's "name" and "id" and the image's
/// "spacing". The inputs are never written.
class VindraPythonBridgeInterface
{
public:
    virtual ~VindraPythonBridgeInterface() = default;

    /// Loads the script file (UTF-8 path) afresh and calls its run(); the label map it returned
    /// (a copy), or null for None. Python errors and a missing run() throw std::runtime_error
    /// with Python's report.
    virtual std::unique_ptr<SharedImageSet> runScript(const std::string &pathUtf8,
                                                      SharedImageSet &image, SharedImageSet &labels,
                                                      const DataDescriptor &descriptor)
        = 0;
    /// Calls run() of the script loaded last again, on another dataset; throws
    /// std::runtime_error when no script was loaded.
    virtual std::unique_ptr<SharedImageSet>
    rerunScript(SharedImageSet &image, SharedImageSet &labels, const DataDescriptor &descriptor)
        = 0;
};

}  // namespace Quarvex
