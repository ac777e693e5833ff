#pragma once

#include "app/ui/MainView.h"
#include "app/ui/QuarvexVindra.h"
#include "project_format/ProjectFile.h"
#include "support/Controls.h"
#include "support/EventLoop.h"
#include "support/SampleProjectOnDisk.h"
#include "views/annotation/ui/AnnotationView.h"

#include <Quarvex/Testing/TestEnvironment.h>

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <memory>

namespace Quarvex::Testing {

/// A sample project of three datasets on disk, opened as the application opens it.
class ShellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QuarvexVindra::registerGlobals();
        m_folder = QString::fromStdString(m_root.path()) + QStringLiteral("/project");
        writeSampleProjectOnDisk(m_folder, 3);
    }

    std::unique_ptr<QuarvexVindra> open(bool readOnly = false)
    {
        return QuarvexVindra::openProject(m_folder, ProjectHelpers::readRootProperties(m_folder),
                                          readOnly);
    }

    /// Runs the event loop until the dataset being read (if any) has been switched to or
    /// dropped.
    static void waitForOpening(MainView &view)
    {
        const DataSetOpener *opener = control<AnnotationView>(view, "Annotation")->dataSetOpener();
        Testing::processEventsUntil([&] { return !opener || opener->pending().isEmpty(); });
    }

    /// Makes project.xml a folder: every later write of the project file fails, also as root.
    void blockProjectFile()
    {
        QDir(m_folder).remove(QStringLiteral("project.xml"));
        ASSERT_TRUE(QDir(m_folder).mkdir(QStringLiteral("project.xml")));
        ASSERT_TRUE(QDir(m_folder + QStringLiteral("/project.xml")).mkdir(QStringLiteral("x")));
    }

    TemporaryDirectory m_root;
    QString m_folder;
};

}  // namespace Quarvex::Testing
