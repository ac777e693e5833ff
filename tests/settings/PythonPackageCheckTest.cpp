/*
 * Checks the verdict checkPythonPackage gives on a Python environment: its text, its colour and
 * whether it asks to be shown. Each table entry describes a small environment, which the loop
 * builds in a fresh temporary directory from plain folders and a pyvenv.cfg. No package is
 * installed and no interpreter exists there, so the verdict has to come from folder names and file
 * content alone.
 */
#include "settings/PythonPackageCheck.h"

#include <Quarvex/Testing/TestEnvironment.h>

#include <gtest/gtest.h>

#include <filesystem>

using namespace Quarvex;

namespace {

// Part of the expected texts, which are compared in full, so it must match the command in the
// verdict character for character.
const std::string kPip
    = "pip install --extra-index-url=https://pypi.quarvex.com/simple quarvex-sdk-vindra==1.2.0";

}  // namespace

TEST(PythonPackageCheckTest, VerdictPerEnvironment)
{
    // Two entries pin down where the Python version comes from. With "version_info =
    // 3.12.1.final.0" ahead of "version = 3.11.4" just the python3.11 folder exists, so the green
    // verdict proves that the first line was passed over. For 0.0.0 the folder python0.0 and the
    // package are both there, so the red verdict comes from the version itself.
    const struct
    {
        const char *what;
        const char *pyvenv;         // nullptr: no pyvenv.cfg
        const char *sitePackages;   // below the environment
        const char *packageFolder;  // nullptr: no dist-info folder
        PythonPackageVerdict verdict;
    } cases[] = {
        {"the required version",
         "home = /usr/bin\nversion = 3.10.12\n",
         "lib/python3.10/site-packages",
         "quarvex_sdk_vindra-1.2.0.dist-info",
         {"1.2.0", "lightGreen", false}},
        {"an older version",
         "version = 3.10.12\n",
         "lib/python3.10/site-packages",
         "quarvex_sdk_vindra-1.1.0.dist-info",
         {"1.1.0 (incompatible, please run: " + kPip + ")", "lightRed", false}},
        {"a build tag does not count",
         "version = 3.10.12\n",
         "lib/python3.10/site-packages",
         "quarvex_sdk_vindra-1.2.0+local.dist-info",
         {"1.2.0+local", "lightGreen", false}},
        {"an unreadable version",
         "version = 3.10.12\n",
         "lib/python3.10/site-packages",
         "quarvex_sdk_vindra-x.dist-info",
         {" (incompatible, please run: " + kPip + ")", "lightRed", false}},
        {"the package missing",
         "version = 3.10.12\n",
         "lib/python3.10/site-packages",
         nullptr,
         {"Missing, please run: " + kPip, "darkYellow", true}},
        {"the lib/site-packages fallback",
         "version = 3.10.12\n",
         "lib/site-packages",
         "quarvex_sdk_vindra-1.2.0.dist-info",
         {"1.2.0", "lightGreen", false}},
        {"version_info, any letter case",
         "Version_Info = 3.11.4\n",
         "lib/python3.11/site-packages",
         "quarvex_sdk_vindra-1.2.0.dist-info",
         {"1.2.0", "lightGreen", false}},
        {"the first valid version line counts",
         "version_info = 3.12.1.final.0\nversion = 3.11.4\n",
         "lib/python3.11/site-packages",
         "quarvex_sdk_vindra-1.2.0.dist-info",
         {"1.2.0", "lightGreen", false}},
        {"no pyvenv.cfg",
         nullptr,
         "lib/python3.10/site-packages",
         "quarvex_sdk_vindra-1.2.0.dist-info",
         {"unknown. Please run: " + kPip, "lightRed", false}},
        {"a version of 0.0.0",
         "version = 0.0.0\n",
         "lib/python0.0/site-packages",
         "quarvex_sdk_vindra-1.2.0.dist-info",
         {"unknown. Please run: " + kPip, "lightRed", false}},
        {"no site-packages folder",
         "version = 3.10.12\n",
         "lib/other",
         nullptr,
         {"unknown. Please run: " + kPip, "lightRed", false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Testing::TemporaryDirectory env;
        std::filesystem::create_directories(env.file("bin"));
        std::filesystem::create_directories(env.file(c.sitePackages));
        if (c.pyvenv)
            Testing::writeFileBytes(env.file("pyvenv.cfg"), c.pyvenv);
        // The folder stays empty, so a version such as 1.2.0 can only be read from its name.
        if (c.packageFolder)
            std::filesystem::create_directories(env.file(c.sitePackages) + "/" + c.packageFolder);
        // bin/python is never created: its path is enough to find the environment, one level above
        // bin.
        const PythonPackageVerdict verdict = checkPythonPackage(env.file("bin/python"));
        EXPECT_EQ(verdict.text, c.verdict.text);
        EXPECT_EQ(verdict.colorVariable, c.verdict.colorVariable);
        EXPECT_EQ(verdict.makeVisible, c.verdict.makeVisible);
    }
}
