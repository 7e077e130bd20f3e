#include <cerrno>

#include "base/text.h"

namespace tvx {

// Same words as the Windows build, keyed by errno values.
std::string socketErrorText(int code) {
  if (code == EACCES)
    return "permission denied";
  if (code == EWOULDBLOCK || code == EAGAIN)
    return "would block";
  if (code == EADDRINUSE)
    return "address already in use";
  if (code == ECONNRESET)
    return "connection reset";
  return formatString("error %d", code);
}

}  // namespace tvx
