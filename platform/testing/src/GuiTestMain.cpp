// Main of every widget test binary: isolated environment, then a QApplication (offscreen unless set).
#include <Quarvex/Testing/TestEnvironment.h>

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    Quarvex::Testing::prepareTestProcess();
    QCoreApplication::setOrganizationName(QStringLiteral("Quarvex"));
    QCoreApplication::setApplicationName(QStringLiteral("Quarvex Vindra"));
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
