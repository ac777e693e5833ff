// The bridge between the application and the embedded interpreter: runs a script's
// run(image, labels, info) on a dataset. Opened by the application at start-up when Python is
// available (entry point createPythonBridge).
#include "common/VindraPythonBridgeInterface.h"
#include "dataset/DataDescriptor.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Python/PythonImageSets.h>

#include <pybind11/embed.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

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
            const py::module_ osPath = py::module_::import("os.path");
            m_folder
                = osPath.attr("realpath")(osPath.attr("dirname")(pathUtf8)).cast<std::string>();
            m_scriptFolders.insert(m_folder);
            forgetScriptModules();
            const FolderFirstOnPath searched(m_folder);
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
            const FolderFirstOnPath searched(m_folder);
            return call(image, labels, descriptor);
        });
    }

private:
    /// The script as a fresh module.
    static py::object load(const std::string &path)
    {
        py::module_ util = py::module_::import("importlib.util");
        py::object moduleOrigin = util.attr("spec_from_file_location")("vindra_script", path);
        if (moduleOrigin.is_none())
            throw std::runtime_error("Could not load the Python script " + path);
        py::object module = util.attr("module_from_spec")(moduleOrigin);
        moduleOrigin.attr("loader").attr("exec_module")(module);
        return module;
    }

    /// Drops the modules that scripts imported from Python files beside them, so that a run
    /// reads those files afresh, as it reads the script itself: an edited helper takes effect,
    /// and a helper of the same name beside another script is not taken for this one's.
    /// Packages and compiled modules stay loaded.
    void forgetScriptModules() const
    {
        const py::module_ osPath = py::module_::import("os.path");
        py::dict modules = py::module_::import("sys").attr("modules");
        std::vector<py::object> stale;
        std::map<std::string, bool> beside;  // module folder -> whether it is a script folder
        // A snapshot: resolving paths may import modules, which changes sys.modules.
        const py::list snapshot(modules.attr("items")());
        for (const py::handle item : snapshot) {
            const auto pair = py::reinterpret_borrow<py::tuple>(item);
            const py::object name = pair[0];
            const py::object module = pair[1];
            // Read from the module's own dictionary: a module-level __getattr__ is not run.
            if (!PyModule_Check(module.ptr()))
                continue;
            const py::object file = py::reinterpret_borrow<py::dict>(PyModule_GetDict(module.ptr()))
                                        .attr("get")("__file__");
            if (!py::isinstance<py::str>(file) || !file.attr("endswith")(".py").cast<bool>())
                continue;
            const std::string folder = osPath.attr("dirname")(file).cast<std::string>();
            auto known = beside.find(folder);
            if (known == beside.end()) {
                const auto resolved = osPath.attr("realpath")(folder).cast<std::string>();
                known = beside.emplace(folder, m_scriptFolders.count(resolved) != 0).first;
            }
            if (known->second)
                stale.push_back(name);
        }
        for (const py::object &name : stale)
            if (PyDict_DelItem(modules.ptr(), name.ptr()) != 0)
                PyErr_Clear();
        py::module_::import("importlib").attr("invalidate_caches")();
    }

    /// Keeps a script's folder first on sys.path while the script loads and runs, so that its
    /// imports find the modules beside it, also those made inside run().
    class FolderFirstOnPath
    {
    public:
        explicit FolderFirstOnPath(const std::string &folder)
            : m_folder(folder)
        {
            py::list(py::module_::import("sys").attr("path")).insert(0, m_folder);
        }
        ~FolderFirstOnPath()
        {
            PyObject *error = nullptr;
            PyObject *value = nullptr;
            PyObject *trace = nullptr;
            PyErr_Fetch(&error, &value, &trace);
            PyObject *path = PySys_GetObject("path");  // borrowed
            const py::str folder(m_folder);
            if (path && PyList_Check(path))
                for (Py_ssize_t i = 0; i < PyList_Size(path); ++i)
                    if (PyObject_RichCompareBool(PyList_GetItem(path, i), folder.ptr(), Py_EQ)
                        == 1) {
                        PySequence_DelItem(path, i);
                        break;
                    }
            PyErr_Clear();
            PyErr_Restore(error, value, trace);
        }
        FolderFirstOnPath(const FolderFirstOnPath &) = delete;
        FolderFirstOnPath &operator=(const FolderFirstOnPath &) = delete;

    private:
        std::string m_folder;
    };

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
    /// The folder of the script last loaded, resolved.
    std::string m_folder;
    /// Every folder a script was loaded from, resolved.
    std::set<std::string> m_scriptFolders;
};

}  // namespace

}  // namespace Quarvex

extern "C" __attribute__((visibility("default"))) Quarvex::VindraPythonBridgeInterface *
createPythonBridge()
{
    return new Quarvex::VindraPythonBridge();
}
