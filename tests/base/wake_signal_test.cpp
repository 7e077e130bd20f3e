#include <gtest/gtest.h>

#include <vector>

#include "base/socket_io.h"
#include "base/wake_signal.h"

namespace tvx {
namespace {

bool isRaised(const WakeSignal& signal) {
  std::vector<bool> readable;
  return waitReadable({signal.handle()}, 0, readable) == 1 && readable[0];
}

class WakeSignals : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(socketLibraryStart()); }
  void TearDown() override { socketLibraryRelease(); }
};

TEST_F(WakeSignals, IsRaisedUntilCleared) {
  WakeSignal signal;
  int error = 0;
  ASSERT_TRUE(signal.open(error)) << error;
  EXPECT_FALSE(isRaised(signal));
  signal.raise();
  signal.raise();
  EXPECT_TRUE(isRaised(signal));
  signal.clear();
  EXPECT_FALSE(isRaised(signal));
}

// The system gives a closed handle's number to the next socket or file made,
// here the next signal's: a closed signal that kept it would raise or close
// that one.
TEST_F(WakeSignals, AClosedSignalTouchesNoHandleMadeAfterIt) {
  WakeSignal closed;
  int error = 0;
  ASSERT_TRUE(closed.open(error)) << error;
  closed.close();
  EXPECT_FALSE(closed.isOpen());
  WakeSignal next;
  ASSERT_TRUE(next.open(error)) << error;

  closed.raise();
  EXPECT_FALSE(isRaised(next));
  closed.close();
  ASSERT_TRUE(next.isOpen());
  next.raise();
  EXPECT_TRUE(isRaised(next));
  next.clear();
  EXPECT_FALSE(isRaised(next));
}

}  // namespace
}  // namespace tvx
