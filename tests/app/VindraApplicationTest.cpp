/*
 * Runs a real event loop in which one handler throws, and checks that the error is logged and the
 * next handler still runs; then checks three hints of the shortcut style.
 */
#include "app/ui/VindraApplication.h"

#include "app/ui/ShortcutProxyStyle.h"

#include <Quarvex/Testing/LogCapture.h>

#include <QStyle>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace Quarvex {
namespace {

TEST(VindraApplication, AnExceptionEscapingAHandlerIsReportedAndEventsGoOn)
{
    int argc = 1;
    // QApplication keeps using argc and argv, so they are declared before it and outlive it.
    char name[] = "vindra";
    char *argv[] = {name, nullptr};
    VindraApplication application(argc, argv);
    Testing::LogCapture log;
    int handledAfterwards = 0;
    QTimer::singleShot(0, &application, [] { throw std::runtime_error("x"); });
    // Queued after the throwing timer; its quit() is what ends exec().
    QTimer::singleShot(0, &application, [&] {
        ++handledAfterwards;
        QApplication::quit();
    });
    QApplication::exec();
    EXPECT_EQ(handledAfterwards, 1);
    EXPECT_TRUE(log.contains(Log::Error, "Vindra.QuarvexVindra", "Unexpected error: x"));

    ShortcutProxyStyle style;
    EXPECT_EQ(style.styleHint(QStyle::SH_UnderlineShortcut), 1);
    EXPECT_EQ(style.styleHint(QStyle::SH_ToolTip_WakeUpDelay), 40);
    EXPECT_EQ(style.styleHint(QStyle::SH_Menu_SubMenuSloppyCloseTimeout), 200);
}

}  // namespace
}  // namespace Quarvex
