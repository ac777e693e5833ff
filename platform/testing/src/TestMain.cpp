// Main of every test binary without widgets: isolated environment, then a QCoreApplication.
#include <Quarvex/Testing/TestEnvironment.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    Quarvex::Testing::prepareTestProcess();
    QCoreApplication::setOrganizationName(QStringLiteral("Quarvex"));
    QCoreApplication::setApplicationName(QStringLiteral("Quarvex Vindra"));
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
