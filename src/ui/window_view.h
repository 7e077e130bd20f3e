#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/window_snapshot.h"

namespace tvx {

// A text colour in the byte order of a Win32 COLORREF (0x00BBGGRR).
using Colour = uint32_t;

constexpr Colour rgbColour(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<Colour>(red) | static_cast<Colour>(green) << 8 |
         static_cast<Colour>(blue) << 16;
}

inline constexpr Colour kBlack = rgbColour(0, 0, 0);
inline constexpr Colour kDarkGreen = rgbColour(0, 100, 0);
inline constexpr Colour kRed = rgbColour(255, 0, 0);
inline constexpr Colour kGrey = rgbColour(96, 96, 96);

struct MessageLine {
  std::string text;
  Colour colour = kGrey;
};

// Every text and colour the window shows, worked out from one snapshot.
struct WindowView {
  std::string account;
  std::string server;
  Colour serverColour = kBlack;
  std::string app;
  Colour appColour = kBlack;
  std::string symbolsLabel;
  std::vector<std::string> symbolItems;
  MessageLine message;
  std::string accountButton;
};

// The result of the last command (Apply or the account button). While it
// holds, it takes the message line ahead of everything else.
struct WindowNote {
  std::string text;
  // The note of a browser sign-in just begun speaks for that sign-in alone:
  // it holds only while the sign-in runs, and the line then says how it ended
  // without the trader having to reopen the window. Every other note holds
  // until the next command or opening of the window.
  bool whileSignInRuns = false;
};

WindowView composeWindowView(const WindowSnapshot& snapshot, const WindowNote& note);

// "Account: " and the e-mail when signed in ("Signed in" without one), else
// the state's words.
std::string accountLabel(AuthState state, const std::string& email);

MessageLine messageLine(const WindowSnapshot& snapshot, const WindowNote& note);

// What the account button does is decided by the state at the click; the
// caption follows the same rule.
enum class AccountAction { CancelSignIn, SignOut, BeginSignIn };
AccountAction accountAction(AuthState state);
std::string accountButtonCaption(AuthState state);

}  // namespace tvx
