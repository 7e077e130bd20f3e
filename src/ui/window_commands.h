#pragma once

#include <string>

#include "ui/window_view.h"

namespace tvx {

class Bridge;

inline constexpr char kOpeningBrowserNote[] = "Opening your web browser to sign in...";

struct ApplyOutcome {
  std::string note;
  // A change was tried: the edit box should show the port now in effect (the
  // old one after a failure). A refused entry stays as the user typed it.
  bool showPortInEffect = false;
};

// The Apply button with the edit box's text: moves the current bridge to the
// port, or explains why not. Study thread (the change restarts the server
// there, and the bridge's port and lastError belong to that thread).
ApplyOutcome applyPortCommand(const std::string& editText);

// The account button: cancels a running sign-in, signs out, or begins a
// browser sign-in, by the state at the moment of the click. Returns the note
// for the message line (empty when there is nothing to say); a begun
// sign-in's holds only while that sign-in runs.
WindowNote accountCommand(Bridge& bridge);

}  // namespace tvx
