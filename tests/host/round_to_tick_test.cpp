/*
 * Tests roundToTick and volumeFactor. Fixed cases cover ties, negatives, zero ticks and huge
 * values. Quotients too large for 32 bits must still round. A 32-bit integer-quotient reference
 * must give the same bits for values near zero and for 100000 seeded random values. volumeFactor
 * must give single-precision powers of ten.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "host/capture.h"

namespace tvx {
namespace {

TEST(RoundToTick, SnapsToTheNearestTickWithHalvesAwayFromZero) {
  const struct {
    double value, tick, expected;
  } cases[] = {
      {1.4995, 1, 2},  // within a thousandth of a tick of the half: away from zero
      {1.4985, 1, 1},
      {-1.6, 1, -2},
      {-1.4, 1, -1},
      {1.5, 1, 2},
      {-1.5, 1, -2},
      {100.12, 0.25, 100.0},
      {100.13, 0.25, 100.25},
      {4500.25, 0.25, 4500.25},
      {0, 0.25, 0},
      {123.456, 0, 123.456},  // no tick: unchanged
      {DBL_MAX, 0.25, DBL_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(roundToTick(c.value, c.tick), c.expected) << c.value << " / " << c.tick;
  }
}

TEST(RoundToTick, QuotientsBeyondThirtyTwoBitsRoundInsteadOfWrapping) {
  // 3e9 is beyond a 32-bit quotient's range, yet it still rounds to the nearest whole.
  EXPECT_DOUBLE_EQ(roundToTick(3e9 + 0.3, 1), 3e9);
  EXPECT_DOUBLE_EQ(roundToTick(3e9 + 0.7, 1), 3e9 + 1);
  EXPECT_DOUBLE_EQ(roundToTick(-3e9 - 0.7, 1), -3e9 - 1);
  EXPECT_DOUBLE_EQ(roundToTick(1e12 + 0.26, 0.25), 1e12 + 0.25);
  // 1e300 / 1e-300 is infinite, so the value comes back unchanged; NaN stays NaN.
  EXPECT_DOUBLE_EQ(roundToTick(1e300, 1e-300), 1e300);  // quotient overflows: left alone
  EXPECT_TRUE(std::isnan(roundToTick(NAN, 0.25)));
}

// The rounding with a 32-bit integer quotient, as hosts' studies have always
// done it; the double quotient must give the same bits wherever that fits.
double roundWithIntegerQuotient(double value, double tick) {
  // The cast truncates toward zero and only holds quotients that fit in int32, so this reference
  // is used only for values that small.
  const int32_t quotient = static_cast<int32_t>(value / tick);
  const double base = quotient * tick;
  const double rest = value - base;
  // Rounds up when the rest is no more than a thousandth of a tick below the half. For 100.13 at
  // 0.25, the base is 100.0 and the rest 0.13; 0.125 - 0.13 is negative, so the result is 100.25.
  // For 100.12, 0.005 exceeds 0.00025, so the result is 100.0.
  if (value > 0 && tick * 0.001 >= tick * 0.5 - rest)
    return base + tick;
  if (value < 0 && tick * 0.001 >= tick * 0.5 + rest)
    return base - tick;
  return base;
}

bool sameBits(double a, double b) {
  // A byte compare separates -0.0 from 0.0 and any last-bit difference, both of which
  // EXPECT_DOUBLE_EQ would let pass.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(RoundToTick, GivesTheIntegerQuotientsBitsOnBothSidesOfZero) {
  const double ticks[] = {0.01, 0.25, 1, 0.009999999776482582, 0.03125, 5};
  const double values[] = {-0.004, 0.004, -0.0, 0.0, -0.006, 0.006, -0.125, 0.125, -1.4995, 1.4995};
  for (double tick : ticks) {
    for (double value : values) {
      EXPECT_TRUE(sameBits(roundToTick(value, tick), roundWithIntegerQuotient(value, tick)))
          << value << " / " << tick << " gave " << roundToTick(value, tick);
    }
  }
  // -0.004 / 0.01 truncates to 0 and rounds to neither side, so the result is 0 * 0.01, a positive
  // zero.
  EXPECT_FALSE(std::signbit(roundToTick(-0.004, 0.01)));
  // The fixed seed repeats the same values on every run. Every third value is scaled by 0.001 to
  // test magnitudes near zero, and i % 6 cycles through all six ticks. ASSERT stops at the first
  // mismatch.
  std::mt19937_64 random(20261213);
  std::uniform_real_distribution<double> spread(-5000, 5000);
  for (int i = 0; i < 100000; ++i) {
    const double tick = ticks[i % 6];
    const double value = spread(random) * (i % 3 == 0 ? 0.001 : 1);
    ASSERT_TRUE(sameBits(roundToTick(value, tick), roundWithIntegerQuotient(value, tick)))
        << value << " / " << tick;
  }
}

TEST(VolumeFactor, SinglePrecisionPowersOfTenForOneToEightDecimals) {
  // Widened to double, this shows the factor is the float 0.1, not the double 0.1.
  EXPECT_EQ(static_cast<double>(volumeFactor(1)), 0.10000000149011612);
  EXPECT_EQ(volumeFactor(2), 0.01f);
  EXPECT_EQ(volumeFactor(8), 1e-8f);
  for (int32_t other : {0, 9, -1, 100})
    EXPECT_EQ(volumeFactor(other), 1.0f);
  EXPECT_EQ(150 * static_cast<double>(volumeFactor(2)), 150 * 0.009999999776482582);
}

}  // namespace
}  // namespace tvx
