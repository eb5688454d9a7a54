/*
 * Sends this process SIGTERM, SIGINT and SIGHUP one at a time and waits for the handler to see
 * each before sending the next.
 */
#include "bot/bot_core/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace bot {
namespace {

TEST(StopSignals, DeliversSigtermSigintAndSighupToTheHandler) {
  std::promise<int> first, second, third;
  int count = 0;
  // Declared after the promises and count, so it is destroyed before what the handler captures by
  // reference.
  TStopSignals signals;
  ASSERT_TRUE(signals.Start([&](int signo) {
    // count++ has already run when the later branches compare, so the second signal meets count ==
    // 2.
    if (count++ == 0) {
      first.set_value(signo);
    } else if (count == 2) {
      second.set_value(signo);
    } else if (count == 3) {
      third.set_value(signo);
    }
  }));
  auto f1 = first.get_future();
  ::kill(::getpid(), SIGTERM);
  ASSERT_EQ(f1.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f1.get(), SIGTERM);
  auto f2 = second.get_future();
  ::kill(::getpid(), SIGINT);
  ASSERT_EQ(f2.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f2.get(), SIGINT);
  auto f3 = third.get_future();
  ::kill(::getpid(), SIGHUP);
  ASSERT_EQ(f3.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f3.get(), SIGHUP);
  signals.Stop();
  signals.Stop();
  EXPECT_EQ(count, 3);
}

}  // namespace
}  // namespace bot
