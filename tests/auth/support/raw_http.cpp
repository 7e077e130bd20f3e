/*
 * Sends one raw request over a client connection and gathers the reply until the server closes, or
 * returns empty if connecting or sending fails; PortHolder keeps a loopback listener open for its
 * lifetime.
 */
#include "auth/support/raw_http.h"

#include "base/loopback_listener.h"
#include "support/raw_client.h"

namespace tvx::test {

std::string rawExchange(uint16_t port, const std::string& request, const std::string& address) {
  RawClient client(address, port);
  std::string answer;
  if (client.connected() && client.send(request))
    client.waitClosed(&answer);
  return answer;
}

PortHolder::PortHolder(uint16_t port, IpFamily family) : started_(socketLibraryStart()) {
  ListenFailure failure;
  socket_ = openLoopbackListener(family, port, 1, failure);
}

PortHolder::~PortHolder() {
  if (socket_ != kInvalidSocket)
    closeSocket(socket_);
  // Releases the socket library only when this object's own start succeeded.
  if (started_)
    socketLibraryRelease();
}

}  // namespace tvx::test
