/*
 * Maps the Winsock error codes met most often to the same short words as the errno build, and any
 * other code to "error N".
 */
#include <winsock2.h>

#include "base/text.h"

namespace tvx {

std::string socketErrorText(int code) {
  switch (code) {
    case WSAEACCES:
      return "permission denied";
    case WSAEWOULDBLOCK:
      return "would block";
    case WSAEADDRINUSE:
      return "address already in use";
    case WSAECONNRESET:
      return "connection reset";
    default:
      return formatString("error %d", code);
  }
}

}  // namespace tvx
