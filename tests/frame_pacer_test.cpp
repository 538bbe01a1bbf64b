// The frame pacer: at most one frame a period.
#include "host/terminal/frame_pacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zuntest {
namespace {

// Asks the pacer as a present would, sleeping a little between asks, until it says a frame
// is due or `limit_s` passes; the time that took.
std::chrono::steady_clock::duration UntilDue(host::FramePacer& pacer, double limit_s) {
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(limit_s);
  while (!pacer.Due() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return std::chrono::steady_clock::now() - start;
}

TEST(FramePacer, OneFrameAPeriodAndTheNextOnceItHasPassed) {
  host::FramePacer pacer;
  EXPECT_TRUE(pacer.Due()) << "the first frame waits for nothing";
  pacer.Drawn();
  // However often it is asked, no frame within the period.
  const auto drawn = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) {
    if (pacer.Due()) {
      EXPECT_GE(std::chrono::steady_clock::now() - drawn, std::chrono::milliseconds(28));
      break;
    }
  }
  const auto waited = UntilDue(pacer, 5);
  EXPECT_GE(std::chrono::steady_clock::now() - drawn, std::chrono::milliseconds(28));
  EXPECT_LT(waited, std::chrono::seconds(5)) << "never due again";
  pacer.Drawn();
  EXPECT_FALSE(pacer.Due());
}

// A frame the terminal could not take counts as a frame: the next try is a period away.
TEST(FramePacer, ADroppedFrameWaitsAPeriodToo) {
  host::FramePacer pacer;
  ASSERT_TRUE(pacer.Due());
  pacer.Dropped();
  const auto dropped = std::chrono::steady_clock::now();
  for (int i = 0; i < 10000; ++i) {
    if (pacer.Due()) {
      EXPECT_GE(std::chrono::steady_clock::now() - dropped, std::chrono::milliseconds(28));
      break;
    }
  }
  const auto waited = UntilDue(pacer, 5);
  EXPECT_GE(std::chrono::steady_clock::now() - dropped, std::chrono::milliseconds(28));
  EXPECT_LT(waited, std::chrono::seconds(5)) << "never due again";
}

// Slow work asks seldom: the first ask after a period finds the frame due.
TEST(FramePacer, AFrameComesDueByTimeHoweverFewTheAsks) {
  host::FramePacer pacer;
  for (int round = 0; round < 3; ++round) {
    pacer.Drawn();
    EXPECT_FALSE(pacer.Due());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(pacer.Due()) << "round " << round;
  }
}

// The first frame after a key is never held; the one after it is paced again.
TEST(FramePacer, TheFirstFrameAfterAKeyIsNeverHeld) {
  host::FramePacer pacer;
  pacer.Drawn();
  ASSERT_FALSE(pacer.Due());
  pacer.KeyTaken();
  EXPECT_TRUE(pacer.Due());
  pacer.Drawn();
  EXPECT_FALSE(pacer.Due());
  pacer.KeyTaken();
  pacer.Dropped();
  EXPECT_FALSE(pacer.Due()) << "a dropped frame counts as the frame after the key";
}

}  // namespace
}  // namespace zuntest
