/*
 * Exercises locating and loading a Python bridge library, and the texts around Python's version
 * check, with an interpreter class that runs no Python code. That class supplies a folder and an
 * empty suffix; the loading test passes it to createBridge and judges the outcome by the returned
 * pointer, the captured log and the lock counter. The remaining tests compare plain strings and
 * need no interpreter.
 */
#include "app/PythonStartup.h"

#include "common/VindraPythonBridgeInterface.h"

#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace Quarvex {
namespace {

/// An interpreter that only answers where bridges are and counts lock requests.
class FolderInterpreter final : public PythonInterpreterInterface
{
public:
    explicit FolderInterpreter(std::string folder)
        : m_folder(std::move(folder))
    {
    }
    const std::string &bridgeFolder() const override { return m_folder; }
    std::string bridgeNameSuffix() const override { return {}; }
    std::unique_ptr<GILScopeGuard> holdGIL() override
    {
        // Counted here and not in releaseGIL or interruptWhen, so a zero count means exactly that
        // holdGIL was not called.
        ++locks;
        return std::make_unique<GILScopeGuard>();
    }
    std::unique_ptr<GILScopeGuard> releaseGIL() override
    {
        return std::make_unique<GILScopeGuard>();
    }
    std::unique_ptr<GILScopeGuard> interruptWhen(std::function<bool()>) override
    {
        return std::make_unique<GILScopeGuard>();
    }
    void exec(const std::string &) override {}
    void execFile(const std::string &) override {}

    int locks = 0;

private:
    std::string m_folder;
};

TEST(PythonStartupTest, BridgeFileFromFolderSuffixAndName)
{
    FolderInterpreter python("/opt/py");
    EXPECT_EQ(bridgeLibraryPath(python, "QuarvexVindra"),
              "/opt/py/libQuarvexVindraPythonBridge.so");
}

TEST(PythonStartupTest, LibraryWithoutEntryOrNoLibraryGivesNoBridge)
{
    Testing::TemporaryDirectory folder;
    std::filesystem::copy_file(NO_ENTRY_LIBRARY, folder.file("libNoEntryPythonBridge.so"));
    // "NoEntry" names the file copied above, which exists but offers no entry; "Missing" has no
    // file at all. Both must end in the same kind of error.
    for (const char *name : {"NoEntry", "Missing"}) {
        SCOPED_TRACE(name);
        FolderInterpreter python(folder.path());
        Testing::LogCapture log;
        EXPECT_EQ(createBridge<VindraPythonBridgeInterface>(python, name), nullptr);
        EXPECT_EQ(python.locks, 0) << "nothing was called";
        int errors = 0;
        for (const Log::Entry &entry : log.entries())
            if (entry.level == Log::Error) {
                ++errors;
                EXPECT_EQ(entry.category, "Python");
                // rfind with position 0 matches only at the start, so this is a prefix test. The
                // reason after the opening bracket is left unchecked.
                EXPECT_EQ(entry.text.rfind("Could not load interpreter bridge " + folder.path()
                                               + "/lib" + name + "PythonBridge.so (",
                                           0),
                          0u)
                    << entry.text;
            }
        EXPECT_EQ(errors, 1);
    }
}

TEST(PythonStartupTest, WarningKeepsPythonsSummaryWithoutTraceback)
{
    // The summary ends before "At:" and loses surrounding white space, so a report that begins
    // with "At:" yields an empty one.
    const std::pair<const char *, const char *> cases[] = {
        {"ValueError: The version does not match\n\nAt:\n  <string>(12): <module>\n",
         "ValueError: The version does not match"},
        {"  \tModuleNotFoundError: no module named 'x'\r\n",
         "ModuleNotFoundError: no module named 'x'"},
        {"At: the start", ""},
    };
    for (const auto &[report, summary] : cases)
        EXPECT_EQ(Vindra::pythonErrorSummary(report), summary) << report;
}

TEST(PythonStartupTest, PackageCheckNamesTheApplicationsVersion)
{
    const std::string check = Vindra::pythonPackageCheck();
    EXPECT_NE(check.find("packaging.version.parse(\"1.2.0\")"), std::string::npos) << check;
    // The braces are expected literally in the returned text, so formatting on the C++ side must
    // leave them in place.
    EXPECT_NE(check.find("({actual_version})"), std::string::npos) << check;
}

}  // namespace
}  // namespace Quarvex
