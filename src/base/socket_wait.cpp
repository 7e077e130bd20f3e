/*
 * A readability-only wait built on waitSockets, so it shares that poll path and its return values
 * on either platform.
 */
#include "base/socket_io.h"

namespace tvx {

int waitReadable(const std::vector<SocketHandle>& sockets, uint32_t timeoutMs,
                 std::vector<bool>& readable) {
  std::vector<WatchedSocket> watched(sockets.size());
  for (size_t i = 0; i < sockets.size(); ++i)
    watched[i].socket = sockets[i];
  const int result = waitSockets(watched, timeoutMs);
  // Sized afresh on each call, so the caller's vector may start empty.
  readable.assign(sockets.size(), false);
  for (size_t i = 0; i < watched.size(); ++i)
    readable[i] = watched[i].readable;
  return result;
}

}  // namespace tvx
