#pragma once

#include <array>

#include "tvx_version.h"

namespace tvx {

// The ids the window's controls carry; tools that press buttons use them too.
enum BridgeControlId : int {
  kAccountLabelId = 1001,
  kServerLabelId = 1002,
  kAppLabelId = 1003,
  kPortEditId = 1004,
  kApplyButtonId = 1005,
  kSymbolsLabelId = 1006,
  kSymbolListId = 1007,
  kMessageLineId = 1008,
  kAccountButtonId = 1009,
  kCloseButtonId = 1010,
};

inline constexpr char kBridgeWindowClass[] = "TervanixBridgeForm";
inline constexpr char kBridgeWindowTitle[] = "Tervanix Bridge v" TVX_VERSION;

// What a control is; the Win32 view maps each kind to its class and styles.
enum class ControlKind {
  TitleLabel,
  Label,
  EllipsisLabel,  // cuts a long text with "..." at its end
  MessageLine,    // cuts at a word with "..."
  PortEdit,
  PushButton,
  DefaultButton,
  SymbolList,
};

struct ControlSlot {
  ControlKind kind;
  int id;  // 0 for the labels nobody looks up
  const char* text;
  int x;
  int y;
  int width;
  int height;
};

inline constexpr int kBridgeControlCount = 12;

// The window's client size and controls, in creation order, for a screen DPI.
struct BridgeWindowLayout {
  int clientWidth;
  int clientHeight;
  int ownerOffset;  // right of and below the owner's top-left corner
  std::array<ControlSlot, kBridgeControlCount> controls;
};

// n scaled from 96 DPI to `dpi`, rounded to nearest as MulDiv does; a DPI
// below 1 (a screen that reports none) counts as 96.
int scaleForDpi(int n, int dpi);

// The font height for `points` at `dpi`: negative, so it asks for the
// character height rather than the cell height.
int fontHeightForDpi(int points, int dpi);

// Every term of a position is scaled on its own before the terms are added,
// so rounding matches at every DPI (three times s(28), not s(84)).
BridgeWindowLayout bridgeWindowLayout(int dpi);

}  // namespace tvx
