// The bridge between the application and the embedded interpreter: runs a script's
// run(image, labels, info) on a dataset. Opened by the application at start-up when Python is
// available (entry point createPythonBridge).
#include "common/VindraPythonBridgeInterface.h"
#include "dataset/DataDescriptor.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Python/PythonImageSets.h>

#include <pybind11/embed.h>

#include <stdexcept>

namespace py = pybind11;

namespace Quarvex {

namespace {

/// Runs `work` holding the interpreter lock; Python errors leave as std::runtime_error with
/// Python's report.
template <class F> auto underLock(F &&work)
{
    py::gil_scoped_acquire lock;
    try {
        return work();
    } catch (py::error_already_set &e) {
        throw std::runtime_error(e.what());
    }
}

class VindraPythonBridge final : public VindraPythonBridgeInterface
{
public:
    ~VindraPythonBridge() override
    {
        if (m_module && Py_IsInitialized()) {
            py::gil_scoped_acquire lock;
            m_module = py::object();
        }
    }

    std::unique_ptr<SharedImageSet> runScript(const std::string &pathUtf8, SharedImageSet &image,
                                              SharedImageSet &labels,
                                              const DataDescriptor &descriptor) override
    {
        return underLock([&] {
            m_module = load(pathUtf8);
            return call(image, labels, descriptor);
        });
    }

    std::unique_ptr<SharedImageSet> rerunScript(SharedImageSet &image, SharedImageSet &labels,
                                                const DataDescriptor &descriptor) override
    {
        return underLock([&] {
            if (!m_module)
                throw std::runtime_error("No Python script has been run yet.");
            return call(image, labels, descriptor);
        });
    }

private:
    /// The script as a fresh module; its folder is searched first for the modules it imports.
    static py::object load(const std::string &path)
    {
        py::module_ util = py::module_::import("importlib.util");
        py::object moduleOrigin = util.attr("spec_from_file_location")("vindra_script", path);
        if (moduleOrigin.is_none())
            throw std::runtime_error("Could not load the Python script " + path);
        py::object module = util.attr("module_from_spec")(moduleOrigin);
        py::list sysPath = py::module_::import("sys").attr("path");
        const py::object folder = py::module_::import("os.path").attr("dirname")(path);
        sysPath.insert(0, folder);
        try {
            moduleOrigin.attr("loader").attr("exec_module")(module);
        } catch (...) {
            sysPath.attr("remove")(folder);
            throw;
        }
        sysPath.attr("remove")(folder);
        return module;
    }

    std::unique_ptr<SharedImageSet> call(SharedImageSet &image, SharedImageSet &labels,
                                         const DataDescriptor &descriptor) const
    {
        if (!py::hasattr(m_module, "run"))
            throw std::runtime_error("The script defines no function run(image, labels, info).");
        // The script sees the image's own frames (no pixel copy) through sets of its own, so
        // that nothing it keeps refers to the caller's sets; the label map becomes a copy when
        // the script first uses it.
        const auto share = SharedImageSet::ShareFrames | SharedImageSet::WithoutComponents;
        const py::object imageObject = py::reinterpret_steal<py::object>(Python::wrapImageSet(
            std::shared_ptr<SharedImageSet>(image.clone(share)), Python::Access::ReadOnly));
        const py::object labelsObject = py::reinterpret_steal<py::object>(Python::wrapImageSet(
            std::shared_ptr<SharedImageSet>(labels.clone(share)), Python::Access::CopyOnFirstUse));
        py::dict info;
        info["name"] = descriptor.name().toStdString();
        info["id"] = descriptor.identifier().toStdString();
        if (const SharedImage *frame = image.get()) {
            const Eigen::Vector3d &spacing = frame->descriptor().spacing;
            info["spacing"] = py::make_tuple(spacing.x(), spacing.y(), spacing.z());
        }
        const py::object result = m_module.attr("run")(imageObject, labelsObject, info);
        if (result.is_none())
            return nullptr;
        const std::shared_ptr<SharedImageSet> produced = Python::unwrapImageSet(result.ptr());
        if (!produced)
            throw std::runtime_error(
                "The script's run() returned neither a quarvex.SharedImageSet nor None.");
        return produced->clone();
    }

    py::object m_module;
};

}  // namespace

}  // namespace Quarvex

extern "C" __attribute__((visibility("default"))) Quarvex::VindraPythonBridgeInterface *
createPythonBridge()
{
    return new Quarvex::VindraPythonBridge();
}
