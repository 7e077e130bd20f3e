/*
 * Runs the Apply and account button commands without touching Win32, turning each outcome into the
 * note for the window's message line.
 */
#include "ui/window_commands.h"

#include <optional>

#include "bridge/bridge.h"
#include "bridge/port_manager.h"
#include "ui/port_input.h"

namespace tvx {

ApplyOutcome applyPortCommand(const std::string& editText) {
  const std::optional<uint16_t> port = portFromInput(editText);
  // A refused entry returns the range note with showPortInEffect false, so the box keeps what was
  // typed.
  if (!port)
    return {kPortRangeNote, false};
  std::string error;
  if (changePort(*port, error))
    return {portChangedNote(*port), true};
  // The failure text comes from changePort, and the box is refilled with the old port.
  return {error, true};
}

WindowNote accountCommand(Bridge& bridge) {
  switch (accountAction(bridge.signIn.state())) {
    case AccountAction::CancelSignIn:
      bridge.signIn.cancelSignIn();
      return {};
    case AccountAction::SignOut:
      bridge.signIn.signOut();
      return {};
    case AccountAction::BeginSignIn:
      break;
  }
  std::string error;
  if (bridge.signIn.beginSignIn(error))
    return {kOpeningBrowserNote, true};
  // A sign-in that could not begin: its reason stays, as an Apply note does.
  return {error, false};
}

}  // namespace tvx
