#include "bridge/client_requests.h"

#include "base/log_queue.h"
#include "base/outside_text.h"
#include "base/text.h"
#include "bridge/bridge.h"
#include "json/field_reader.h"
#include "json/messages.h"
#include "tvx_version.h"

namespace tvx {

std::string feedsGreeting(Bridge& bridge) {
  OutMessage message;
  message.type = "feeds";
  message.hasFeeds = true;
  message.version = TVX_VERSION;
  // The controller's lock is released before the registry's is taken.
  if (bridge.signIn.isSignedIn())
    message.feeds = bridge.feeds.listFeedsForClient();
  return serializeMessage(message);
}

void onClientMessage(WsServer& server, ClientId client, const std::string& text) {
  const std::string type = asciiLowerCase(getStringField(text, "type"));
  if (type == "ping") {
    OutMessage pong;
    pong.type = "pong";
    server.sendText(client, serializeMessage(pong));
    return;
  }
  // The type is the client's own text: escaped and cut, so that it can
  // neither write a line of its own into the host's log nor grow this one.
  const std::string shown = type.empty() ? std::string("(none)") : escapeOutsideText(type);
  postClientLog(kLogInfo, formatString("Tervanix Bridge: unknown message type from client: %s",
                                       shown.c_str()));
}

}  // namespace tvx
