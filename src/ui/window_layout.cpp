/*
 * Computes the bridge window's pixel layout for a screen DPI. Every length is given at 96 DPI and
 * scaled by scaleForDpi, and font heights are converted from points. The twelve control slots are
 * listed with their kinds, ids, initial texts and rectangles, and createControls makes them in
 * that order.
 */
#include "ui/window_layout.h"

#include <cstdint>

namespace tvx {
namespace {

int effectiveDpi(int dpi) {
  // A DPI below 1, such as the 0 screenDpi returns when it has no screen context, is treated as
  // 96, which leaves lengths unscaled.
  return dpi < 1 ? 96 : dpi;
}

// n * numerator / denominator rounded half away from zero, for n >= 0.
int mulDiv(int n, int numerator, int denominator) {
  const int64_t product = static_cast<int64_t>(n) * numerator;
  // (2p + d) / 2d is floor(p/d + 1/2). For example, 1 at 144 DPI gives 144, and (288 + 96) / 192 =
  // 2, so 1.5 rounds up. 1 at 120 DPI gives (240 + 96) / 192 = 1.
  return static_cast<int>((product * 2 + denominator) / (denominator * 2));
}

}  // namespace

int scaleForDpi(int n, int dpi) {
  return mulDiv(n, effectiveDpi(dpi), 96);
}

int fontHeightForDpi(int points, int dpi) {
  // The negative height makes CreateFont match the character height; 9 points at 96 DPI gives
  // 864/72 = 12, so -12.
  return -mulDiv(points, effectiveDpi(dpi), 72);
}

BridgeWindowLayout bridgeWindowLayout(int dpi) {
  auto s = [dpi](int n) { return scaleForDpi(n, dpi); };
  const int width = s(400);
  const int height = s(400);
  const int left = s(12);
  const int full = s(376);
  const int row = s(28);
  const int top = s(50);
  const int label = s(22);
  // The port row sits below the three status rows.
  const int portRow = 3 * row + top;
  // The buttons, 32 high, stand 44 above the bottom, which leaves a 12 margin under them.
  const int buttonRow = height - s(44);
  using K = ControlKind;
  // The Port label is s(3) lower and the Apply button s(1) higher than the edit box, so their
  // texts line up with it. The Close button is right-aligned at width minus margin minus its own
  // width.
  return BridgeWindowLayout{
      width,
      height,
      s(60),
      {{
          {K::TitleLabel, 0, "Bridge Mode", left, s(12), full, s(28)},
          {K::EllipsisLabel, kAccountLabelId, "Account: --", left, top, full, label},
          {K::Label, kServerLabelId, "Server: --", left, top + row, full, label},
          {K::Label, kAppLabelId, "App: --", left, top + 2 * row, full, label},
          {K::Label, 0, "Port:", left, s(3) + 3 * row + top, s(40), label},
          {K::PortEdit, kPortEditId, "", s(44) + s(12), portRow, s(70), s(24)},
          {K::PushButton, kApplyButtonId, "Apply", s(122) + s(12), portRow - s(1), s(70), s(26)},
          {K::Label, kSymbolsLabelId, "Symbols: --", left, top + s(4) + 4 * row, full, label},
          {K::SymbolList, kSymbolListId, "", left, 5 * row + top, full, s(96)},
          {K::MessageLine, kMessageLineId, "", left, s(104) + 5 * row + top, full, s(40)},
          {K::DefaultButton, kAccountButtonId, "Sign In", left, buttonRow, s(110), s(32)},
          {K::PushButton, kCloseButtonId, "Close", width - s(12) - s(90), buttonRow, s(90), s(32)},
      }},
  };
}

}  // namespace tvx
