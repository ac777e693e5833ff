#include "app/ui/StartupUi.h"

#include <Quarvex/Testing/ModalResponder.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Quarvex;

// What start-up's guarded steps throw decides the exit code: nothing, 0; anything that is not
// one of the two OpenGL failures, of whatever type, 2 without a box.
TEST(StartupGuard, OtherFailuresEndWithTwoAndShowNothing)
{
    Testing::ModalResponder &responder = *Testing::ModalResponder::instance();
    responder.reset();
    EXPECT_EQ(Vindra::runProtectedStartup([] {}), 0);
    EXPECT_EQ(Vindra::runProtectedStartup([] { throw std::runtime_error("settings"); }), 2);
    EXPECT_EQ(Vindra::runProtectedStartup([] { throw 42; }), 2);
    EXPECT_TRUE(responder.seen().empty());
}
