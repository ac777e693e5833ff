#include "DriverProcess.h"
#include "project/Project.h"
#include "support/FixtureProject.h"

#include <Quarvex/Testing/TestEnvironment.h>

#include <gtest/gtest.h>

namespace Quarvex::Testing {
namespace {

/// The command line opens the export page before the first window paints; Python is set up
/// after that paint. The page's script group then comes with it, as ExportPageDriver.cpp sees.
TEST(ExportPageEndToEnd, TheScriptGroupFollowsPythonOnAPageOpenedFromTheCommandLine)
{
#ifndef QVX_PYTHON_EMBED
    GTEST_SKIP() << "the embedded interpreter is not built";
#endif
    if (!e2e::canShowWindows())
        GTEST_SKIP() << "needs an X display or xvfb-run";

    TemporaryDirectory root;
    const QString folder = QString::fromStdString(root.path()) + QStringLiteral("/project");
    writeFixtureProject(folder, FixtureOptions{3, true});

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUARVEX_DISABLE_PYTHON"), QStringLiteral("0"));
    e2e::DriverOutput driven;
    ASSERT_NO_FATAL_FAILURE(
        e2e::runDriver({QStringLiteral(EXPORT_PAGE_DRIVER), QStringLiteral("open-project"), folder,
                        QStringLiteral("-t"), QStringLiteral("3")},
                       environment, QStringLiteral("1920x1080x24"),
                       {"driver: export page", "driver: script group shown", "driver: closing",
                        "driver: wizard left"},
                       driven));
}

}  // namespace
}  // namespace Quarvex::Testing
