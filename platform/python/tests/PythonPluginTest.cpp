/*
 * Tests the plug-in, its settings and, when QVX_PYTHON_EMBED is defined, the running interpreter.
 * The embedded tests share one interpreter per process, so their fixture records the names in
 * "__main__" before a test and deletes the added ones afterwards. Image sets enter Python through
 * setGlobal() or evaluate() and come back through global() or evaluate()'s results, so that pixels
 * written on one side can be checked on the other. The threaded tests first release the GIL,
 * because their workers need it.
 */
#include <Quarvex/Core/PluginManager.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Python/PythonInterpreterInterface.h>
#include <Quarvex/Python/PythonPlugin.h>
#include <Quarvex/Python/PythonSettings.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#ifdef QVX_PYTHON_EMBED
#include <Quarvex/Python/PythonImageSets.h>
#endif

namespace Quarvex {
namespace {

PythonPlugin &plugin()
{
    // The plug-in is recorded by a static object in its own library, so an empty list means that
    // library was not loaded.
    const auto plugins = PluginManager::get().loadedPlugins<PythonPlugin>();
    if (plugins.empty())
        throw std::runtime_error("no Python plug-in recorded");
    return *plugins.front();
}

TEST(PythonPluginTest, DisabledPythonGivesNoInterpreter)
{
    ::setenv("QUARVEX_DISABLE_PYTHON", "1", 1);
    // interpreter() returns a running interpreter before it looks at the variable, so this holds
    // only while nothing in the process has started Python yet. Disabling is not remembered as a
    // failure, which lets the embedded tests start Python later.
    EXPECT_EQ(plugin().interpreter(), nullptr);
}

TEST(PythonSettingsTest, SitePackagesOfTheActiveEnvironment)
{
    Testing::TemporaryDirectory root;
    namespace fs = std::filesystem;
    const fs::path venv = fs::path(root.path()) / "venv";
    fs::create_directories(venv / "bin");
    fs::create_directories(venv / "lib" / "python3.11" / "site-packages");
    // An environment without a versioned folder, for the fallback to "lib/site-packages".
    fs::create_directories(fs::path(root.path()) / "plain" / "lib" / "site-packages");
    PythonSettings settings;
    // No file "python" is created: the path is only taken apart, and just the site-packages
    // folders have to exist.
    settings.activeEnvironment = (venv / "bin" / "python").string();
    EXPECT_EQ(settings.sitePackagesToAdd(3, 11),
              (venv / "lib" / "python3.11" / "site-packages").string());
    EXPECT_EQ(settings.sitePackagesToAdd(3, 10), "") << "no such folder, and no plain one";
    settings.activeEnvironment = root.path() + "/plain/bin/python";
    EXPECT_EQ(settings.sitePackagesToAdd(3, 11), root.path() + "/plain/lib/site-packages");
    settings.dontModifySysPath = true;
    EXPECT_EQ(settings.sitePackagesToAdd(3, 11), "");

    int changes = 0;
    settings.signalChanged.connect([&] { ++changes; });
    // The value is already true from above, so this assignment must stay silent; the next one, to
    // false, is the single change counted.
    settings.dontModifySysPath = true;
    settings.dontModifySysPath = false;
    EXPECT_EQ(changes, 1) << "only a real change is announced";
}

#ifdef QVX_PYTHON_EMBED

// Gives a test the shared interpreter, helpers that move image sets in and out of "__main__", and
// a clean-up of the names the test added. A test that overwrites a name that was there before does
// not get the old value back.
class EmbeddedPythonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("QUARVEX_DISABLE_PYTHON", "0", 1);
        m_python = plugin().interpreter();
        ASSERT_NE(m_python, nullptr);
        m_names = globalNames();
    }

    // The program has one interpreter: each test leaves "__main__" as it found it, so that what
    // one test defines is not there for the next, which checks what its calls leave behind.
    void TearDown() override
    {
        // TearDown() runs even when the assertion in SetUp() failed, and then there is no
        // interpreter to clean up.
        if (!m_python)
            return;
        const auto lock = m_python->holdGIL();
        PyObject *globals = PyModule_GetDict(PyImport_AddModule("__main__"));
        // globalNames() returns a copy, so deleting entries here does not disturb a running
        // PyDict_Next(), which must not see the dictionary change size. It also takes the GIL
        // again while this function holds it, so holdGIL() has to nest.
        for (const std::string &name : globalNames())
            if (m_names.count(name) == 0)
                PyDict_DelItemString(globals, name.c_str());
    }

    std::set<std::string> globalNames()
    {
        const auto lock = m_python->holdGIL();
        std::set<std::string> names;
        // Both calls return borrowed references, so nothing is released here; the same goes for
        // the key and value from PyDict_Next().
        PyObject *globals = PyModule_GetDict(PyImport_AddModule("__main__"));
        PyObject *key = nullptr;
        PyObject *value = nullptr;
        Py_ssize_t at = 0;
        while (PyDict_Next(globals, &at, &key, &value))
            if (const char *text = PyUnicode_AsUTF8(key))
                names.insert(text);
        return names;
    }

    /// Makes a quarvex.SharedImageSet over `set` the global `name` of "__main__".
    void setGlobal(const char *name, std::shared_ptr<SharedImageSet> set, Python::Access access)
    {
        const auto lock = m_python->holdGIL();
        PyObject *object = Python::wrapImageSet(std::move(set), access);
        PyObject_SetAttrString(PyImport_AddModule("__main__"), name, object);
        // The module took its own reference when the attribute was set; this drops ours, so that
        // deleting the global really frees the wrapper.
        Py_DECREF(object);
    }

    // The image set behind a global of "__main__", or null when the global is something else, such
    // as a numpy array. The returned pointer keeps the set alive on its own, without the Python
    // object.
    std::shared_ptr<SharedImageSet> global(const char *name)
    {
        const auto lock = m_python->holdGIL();
        PyObject *object = PyObject_GetAttrString(PyImport_AddModule("__main__"), name);
        auto set = Python::unwrapImageSet(object);
        Py_XDECREF(object);
        return set;
    }

    PythonInterpreterInterface *m_python = nullptr;
    // The names in "__main__" before the test ran; TearDown() keeps exactly these.
    std::set<std::string> m_names;
};

TEST_F(EmbeddedPythonTest, ErrorsCarryPythonsReport)
{
    m_python->exec("x = 6 * 7");
    try {
        m_python->exec("def f():\n    raise ValueError('no threshold given')\nf()\n");
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        const std::string report = e.what();
        EXPECT_NE(report.find("ValueError: no threshold given"), std::string::npos) << report;
        // The report must hold Python's traceback section as well as the exception's type and
        // message.
        EXPECT_NE(report.find("At:"), std::string::npos) << report;
    }
    EXPECT_THROW(m_python->execFile("/nonexistent/script.py"), std::runtime_error);
}

TEST_F(EmbeddedPythonTest, FramesAreViewsOfTheImagesPixels)
{
    // Width 4, height 3 and 2 slices appear in numpy as (2, 3, 4, 1), slowest axis first. Element
    // [1, 2, 3, 0] in Python is therefore valueAt(3, 2, 1) here.
    ImageDescriptor d(PixelType::Int16, 4, 3, 2);
    auto set = std::make_shared<SharedImageSet>(MemImage::create(d));
    set->get(0)->setSpacing({0.5, 0.5, 2.0}, true);
    const auto address = reinterpret_cast<std::uintptr_t>(set->mem(0)->rawPointer());
    // Three wrappers over the same set, differing only in access: the first must refuse writes,
    // the second must write through, and the third must move to its own memory.
    setGlobal("image", set, Python::Access::ReadOnly);
    setGlobal("labels", set, Python::Access::Writable);
    setGlobal("copy", set, Python::Access::CopyOnFirstUse);
    m_python->exec("import numpy\n"
                   "f = image.frames[0]\n"
                   "assert f.shape == (2, 3, 4, 1), f.shape\n"
                   "assert f.dtype == numpy.int16\n"
                   "assert tuple(image.spacing) == (0.5, 0.5, 2.0)\n"
                   "address = f.__array_interface__['data'][0]\n"
                   "try:\n"
                   "    f[0, 0, 0, 0] = 1\n"
                   "    read_only = False\n"
                   "except ValueError:\n"
                   "    read_only = True\n"
                   "assert read_only\n"
                   "labels.frames[0][1, 2, 3, 0] = 77\n"
                   "copy.frames[0][1, 2, 3, 0] = 5\n"
                   "assert copy.frames[0].__array_interface__['data'][0] != address\n");
    // The variable "address" is still in "__main__" from the previous exec(). Comparing it with
    // the C++ pointer proves that the frame is a view and not an equal copy.
    m_python->exec("assert address == " + std::to_string(address) + ", (address, "
                   + std::to_string(address) + ")");
    // Python wrote 5 through the copy after writing 77 through the labels, so a copy that still
    // shared the memory would leave 5 here.
    EXPECT_EQ(set->mem(0)->valueAt(3, 2, 1), 77.0)
        << "the writable view writes our pixels, the copy its own";
}

TEST_F(EmbeddedPythonTest, AShareMadeWhileAWritableViewLivesKeepsItsPixels)
{
    // A worker's snapshot (share()) taken while a script still holds a writable view must not
    // see what the script writes afterwards; once the view is gone, shares share again.
    auto set = std::make_shared<SharedImageSet>(
        MemImage::create(ImageDescriptor(PixelType::UInt8, 4, 3)));
    setGlobal("labels", set, Python::Access::Writable);
    m_python->exec("view = labels.frames[0]\n");
    // numpy writes straight to memory, where no copy-on-write check can step in, so the pixels
    // must already be separate when the share is made.
    const std::unique_ptr<SharedImage> snapshot = set->get(0)->share();
    m_python->exec("view[0, 1, 2, 0] = 9\n");
    EXPECT_EQ(set->get(0)->mem()->valueAt(2, 1, 0), 9.0) << "the view writes the frame";
    EXPECT_EQ(snapshot->mem()->valueAt(2, 1, 0), 0.0) << "the snapshot keeps its pixels";
    // The array and its wrapper both have to go before the frame counts as free of views; the
    // collection also catches objects held in reference cycles.
    m_python->exec("del view, labels\nimport gc\ngc.collect()\ndel gc\n");
    EXPECT_TRUE(std::as_const(*set->get(0)).share()->sharesPixels())
        << "without a live view a share is copy-on-write again";
}

TEST_F(EmbeddedPythonTest, NewSetsFromArraysAndClones)
{
    // The last element of arange(24) is 23, so the second frame ends in 24. The clone's second
    // frame is set to zero, and the 24 still found in "made" shows that the clone has its own
    // pixels.
    m_python->exec("import numpy, quarvex\n"
                   "a = numpy.arange(24, dtype=numpy.uint8).reshape(2, 3, 4)\n"
                   "made = quarvex.SharedImageSet([a, a + 1])\n"
                   "made.modality = quarvex.LABEL_MODALITY\n"
                   "copy = made.clone()\n"
                   "copy.frames[1][:] = 0\n"
                   "assert len(made) == 2 and made.frames[1][1, 2, 3, 0] == 24\n");
    const auto made = global("made");
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(made->size(), 2);
    const ImageDescriptor &d = made->get(0)->descriptor();
    EXPECT_EQ(d.width, 4);
    EXPECT_EQ(d.height, 3);
    EXPECT_EQ(d.slices, 2);
    EXPECT_EQ(made->modality(), Data::Modality::Label);
    EXPECT_EQ(made->mem(1)->valueAt(3, 2, 1), 24.0);
    EXPECT_EQ(global("a"), nullptr) << "a numpy array is no image set";
    // An unsupported element type must arrive as an exception and not as a converted image.
    EXPECT_THROW(m_python->exec("quarvex.SharedImageSet(numpy.zeros((2, 2), dtype=complex))"),
                 std::runtime_error);
}

// A file run in "__main__" defines a function that an evaluation then calls on copies of
// image sets; what the call returns comes back as image sets.
TEST_F(EmbeddedPythonTest, FilesRunInMainAndExpressionsTakeImageSets)
{
    Testing::TemporaryDirectory folder;
    const std::string script = folder.file("double.py");
    Testing::writeFileBytes(script, "# -*- coding: utf-8 -*-\n"
                                    "import os\n"
                                    "here = os.path.basename(__file__)\n"
                                    "def twice(image, other=None):\n"
                                    "    image.frames[0][:] *= 2\n"
                                    "    return image, other, 'no set'\n");
    m_python->execFileInMain(script);
    // "here" shows that __file__ was set while the script ran, and the second assertion that it
    // was removed afterwards, whereas the function twice() stays for the evaluation below.
    m_python->exec("assert here == 'double.py'\n"
                   "assert '__file__' not in globals()\n");

    ImageDescriptor d(PixelType::Int16, 4, 3, 1);
    auto image = std::make_shared<SharedImageSet>(MemImage::create(d));
    image->mem(0)->as<int16_t>()->fill(21);
    auto labels = std::make_shared<SharedImageSet>(MemImage::create(d));
    // The map's names exist for this expression only. The returned tuple gives one entry per
    // element, in order, with null for an element that is no image set: the doubled image (21 * 2
    // = 42), the labels, then null for the text.
    const auto results
        = m_python->evaluate("twice(image, labels)", {{"image", image}, {"labels", labels}});
    ASSERT_EQ(results.size(), 3u);
    ASSERT_NE(results[0], nullptr);
    EXPECT_EQ(results[0]->mem(0)->valueAt(1, 1, 0), 42.0);
    EXPECT_EQ(image->mem(0)->valueAt(1, 1, 0), 21.0) << "Python changed a copy";
    EXPECT_NE(results[1], nullptr);
    EXPECT_EQ(results[2], nullptr) << "a text is no image set";
    EXPECT_EQ(m_python->evaluate("twice(image)", {{"image", image}}).size(), 3u);
    m_python->exec("assert 'labels' not in globals() and 'image' not in globals()");
    // A single result that is no image set gives a list with one null, not an empty list.
    EXPECT_EQ(m_python->evaluate("None", {}),
              std::vector<std::shared_ptr<SharedImageSet>>{nullptr});

    try {
        m_python->evaluate("twice(missing)", {});
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("NameError"), std::string::npos) << e.what();
    }
    Testing::writeFileBytes(script, "raise ValueError('broken file')\n");
    try {
        m_python->execFileInMain(script);
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("ValueError: broken file"), std::string::npos)
            << e.what();
    }
    // __file__ has to be removed on the failing path too, when the script raised.
    m_python->exec("assert '__file__' not in globals()");
    EXPECT_THROW(m_python->execFileInMain(folder.file("missing.py")), std::runtime_error);
}

// Endless code on another thread stops once its guard's condition holds, also when it catches
// the first interruption; afterwards the thread runs Python as before.
TEST_F(EmbeddedPythonTest, InterruptionStopsEndlessCodeAndLeavesNothingBehind)
{
    // Without this the worker could wait forever in holdGIL() while this thread spins on
    // "running". The object lives until the test body ends, so TearDown() runs after it is gone.
    const auto released = m_python->releaseGIL();
    // The second script swallows the first KeyboardInterrupt and loops again, so interrupting once
    // is not enough: it has to be repeated while the condition holds.
    const char *const endless[]
        = {"while True:\n    pass\n", "try:\n    while True:\n        pass\n"
                                      "except KeyboardInterrupt:\n    while True:\n        pass\n"};
    for (const char *code : endless) {
        SCOPED_TRACE(code);
        std::atomic<bool> cancel{false};
        std::atomic<bool> running{false};
        std::string error;
        // Starts as a non-empty text, so that the final check passes only if the later exec() was
        // reached and returned normally.
        std::string after = "(not run)";
        std::thread worker([&] {
            {
                const auto lock = m_python->holdGIL();
                // Declared after the lock and so destroyed before it: the guard ends while the GIL
                // is still held.
                const auto stop = m_python->interruptWhen([&] { return cancel.load(); });
                running = true;
                try {
                    m_python->exec(code);
                } catch (const std::exception &e) {
                    error = e.what();
                }
            }
            try {
                // Runs after the guard is gone but while "cancel" is still true, so an
                // interruption left pending for this thread would strike here.
                m_python->exec("x = 1\n");
                after.clear();
            } catch (const std::exception &e) {
                after = e.what();
            }
        });
        // Cancels only after the guard is in place. The worker may not have entered the script
        // yet, which does no harm because the condition stays true.
        while (!running)
            std::this_thread::yield();
        cancel = true;
        worker.join();
        // join() has returned, so the worker's strings can be read without a lock.
        EXPECT_NE(error.find("KeyboardInterrupt"), std::string::npos) << error;
        EXPECT_EQ(after, "") << "no interruption is left for the thread's later code";
    }
}

TEST_F(EmbeddedPythonTest, PackageAndGuardsAcrossThreads)
{
    // The distribution's metadata and the importable module are looked up separately, under the
    // hyphenated and the underscored name, so both must be reachable on sys.path.
    m_python->exec("import importlib.metadata\n"
                   "assert importlib.metadata.version('quarvex-sdk-vindra') == '1.2.0'\n"
                   "import quarvex_sdk_vindra\n");
    // This thread lets go of the lock; another thread runs Python meanwhile.
    const auto released = m_python->releaseGIL();
    std::string error;
    std::thread worker([&] {
        // An exception that left the thread function would end the whole program, so its text is
        // handed over and checked after join().
        try {
            // The worker does not take the GIL itself, so exec() has to acquire it on a thread
            // that Python did not create.
            m_python->exec("import threading\n"
                           "assert threading.current_thread() is not threading.main_thread()\n");
        } catch (const std::exception &e) {
            error = e.what();
        }
    });
    worker.join();
    EXPECT_EQ(error, "");
}

#endif

}  // namespace
}  // namespace Quarvex
