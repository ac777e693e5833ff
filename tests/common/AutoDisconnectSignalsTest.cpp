/*
 * Checks that a holder of signal connections ends them both when cleared and when destroyed, and
 * can take new ones after a clear.
 */
#include "common/AutoDisconnectSignals.h"

#include <Quarvex/Core/Signal.h>

#include <gtest/gtest.h>

using namespace Quarvex;

TEST(AutoDisconnectSignals, ClearAndDestructionEndEveryHeldConnection)
{
    Signal<int> signal;
    int calls = 0;
    {
        Utils::AutoDisconnectSignals holder;
        holder.add(signal.connect([&](int) { ++calls; }));
        holder.add(signal.connect([&](int) { ++calls; }));
        signal(1);
        EXPECT_EQ(calls, 2);

        holder.clear();
        signal(2);
        EXPECT_EQ(calls, 2);

        holder.add(signal.connect([&](int) { ++calls; }));
        signal(3);
        EXPECT_EQ(calls, 3);
    }
    // The holder's destructor has run by now, so the third connection must be gone as well.
    signal(4);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(signal.connectionCount(), 0u);
}
