/*
 * Checks bridgeWindowLayout against fixed tables that give every control's kind, id, caption and
 * rectangle at 96 and at 144 DPI, and checks the client size and owner offset beside them.
 * expectLayout compares the slots index by index, so each table must list the controls in the same
 * order as the layout does. Further tests pin scaleForDpi's rounding, the fallback to 96 for a DPI
 * of zero or below, and fontHeightForDpi's negative heights.
 */
#include "ui/window_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace tvx {
namespace {

// One row per control; id 0 is used for the title and the "Port:" label.
struct Expected {
  ControlKind kind;
  int id;
  const char* text;
  int x, y, width, height;
};

// The values at 96 DPI are the unscaled terms: for example the port edit's x of 56 is 12 + 40 + 4,
// and Apply's x of 134 is 56 + 70 + 8.
const Expected kAt96Dpi[kBridgeControlCount] = {
    {ControlKind::TitleLabel, 0, "Bridge Mode", 12, 12, 376, 28},
    {ControlKind::EllipsisLabel, 1001, "Account: --", 12, 50, 376, 22},
    {ControlKind::Label, 1002, "Server: --", 12, 78, 376, 22},
    {ControlKind::Label, 1003, "App: --", 12, 106, 376, 22},
    {ControlKind::Label, 0, "Port:", 12, 137, 40, 22},
    {ControlKind::PortEdit, 1004, "", 56, 134, 70, 24},
    {ControlKind::PushButton, 1005, "Apply", 134, 133, 70, 26},
    {ControlKind::Label, 1006, "Symbols: --", 12, 166, 376, 22},
    {ControlKind::SymbolList, 1007, "", 12, 190, 376, 96},
    {ControlKind::MessageLine, 1008, "", 12, 294, 376, 40},
    {ControlKind::DefaultButton, 1009, "Sign In", 12, 356, 110, 32},
    {ControlKind::PushButton, 1010, "Close", 298, 356, 90, 32},
};

// At 144 DPI each term is scaled on its own: s(3) = 5 and s(1) = 2 round up
// from 4.5 and 1.5, so the port row is not simply 1.5 times the 96-DPI one.
const Expected kAt144Dpi[kBridgeControlCount] = {
    {ControlKind::TitleLabel, 0, "Bridge Mode", 18, 18, 564, 42},
    {ControlKind::EllipsisLabel, 1001, "Account: --", 18, 75, 564, 33},
    {ControlKind::Label, 1002, "Server: --", 18, 117, 564, 33},
    {ControlKind::Label, 1003, "App: --", 18, 159, 564, 33},
    {ControlKind::Label, 0, "Port:", 18, 206, 60, 33},
    {ControlKind::PortEdit, 1004, "", 84, 201, 105, 36},
    {ControlKind::PushButton, 1005, "Apply", 201, 199, 105, 39},
    {ControlKind::Label, 1006, "Symbols: --", 18, 249, 564, 33},
    {ControlKind::SymbolList, 1007, "", 18, 285, 564, 144},
    {ControlKind::MessageLine, 1008, "", 18, 441, 564, 60},
    {ControlKind::DefaultButton, 1009, "Sign In", 18, 534, 165, 48},
    {ControlKind::PushButton, 1010, "Close", 447, 534, 135, 48},
};

// Both sides are indexed by position, so a control out of order fails every field from that point
// on.
void expectLayout(const BridgeWindowLayout& layout,
                  const Expected (&expected)[kBridgeControlCount]) {
  for (int i = 0; i < kBridgeControlCount; ++i) {
    const ControlSlot& got = layout.controls[static_cast<size_t>(i)];
    const Expected& want = expected[i];
    // Names the control by its caption, or by its id where the caption is empty, such as the port
    // edit.
    SCOPED_TRACE(want.text[0] != '\0' ? want.text : "control " + std::to_string(want.id));
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.id, want.id);
    // Compares the caption contents, not the pointers.
    EXPECT_STREQ(got.text, want.text);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
  }
}

TEST(WindowLayout, At96DpiMatchesTheTable) {
  const BridgeWindowLayout layout = bridgeWindowLayout(96);
  EXPECT_EQ(layout.clientWidth, 400);
  EXPECT_EQ(layout.clientHeight, 400);
  // The offset at 96 DPI is 60; it becomes 90 at 144.
  EXPECT_EQ(layout.ownerOffset, 60);
  expectLayout(layout, kAt96Dpi);
}

// Scaling by 1.5 term by term: the port edit's x is s(12) + s(40) + s(4) = 18 + 60 + 6 = 84.
TEST(WindowLayout, At144DpiEveryTermScales) {
  const BridgeWindowLayout layout = bridgeWindowLayout(144);
  EXPECT_EQ(layout.clientWidth, 600);
  EXPECT_EQ(layout.clientHeight, 600);
  EXPECT_EQ(layout.ownerOffset, 90);
  expectLayout(layout, kAt144Dpi);
}

TEST(WindowLayout, AScreenWithoutDpiLaysOutAsAt96) {
  // Both 0 and -1 give the table for 96 DPI.
  for (int dpi : {0, -1}) {
    const BridgeWindowLayout layout = bridgeWindowLayout(dpi);
    EXPECT_EQ(layout.clientWidth, 400);
    expectLayout(layout, kAt96Dpi);
  }
}

// Each case is n × dpi / 96 rounded: 3 at 144 is 4.5, which gives 5; 3 at 120 is 3.75, which gives
// 4; 1 at 120 is 1.25, which gives 1; 7 at 168 is 12.25, which gives 12. A dpi of 0 leaves n as it
// is, so 5 stays 5.
TEST(WindowLayout, ScalingRoundsHalfAwayFromZeroLikeMulDiv) {
  const struct {
    int n, dpi, scaled;
  } cases[] = {{1, 144, 2},  {3, 144, 5},  {1, 120, 1}, {3, 120, 4}, {400, 120, 500},
               {7, 168, 12}, {12, 96, 12}, {0, 144, 0}, {5, 0, 5}};
  for (const auto& c : cases)
    EXPECT_EQ(scaleForDpi(c.n, c.dpi), c.scaled) << c.n << " at " << c.dpi;
}

// Points × dpi / 72, negated: 9 at 96 is 12, 14 at 96 is 18.67, which gives 19, and a dpi of 0
// counts as 96. A negative height asks GDI for the character height.
TEST(WindowLayout, FontHeights) {
  EXPECT_EQ(fontHeightForDpi(9, 96), -12);
  EXPECT_EQ(fontHeightForDpi(14, 96), -19);
  EXPECT_EQ(fontHeightForDpi(9, 144), -18);
  EXPECT_EQ(fontHeightForDpi(14, 144), -28);
  EXPECT_EQ(fontHeightForDpi(9, 0), -12);
}

}  // namespace
}  // namespace tvx
