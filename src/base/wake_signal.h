#pragma once

#include "base/socket_io.h"

namespace tvx {

// Wakes a thread that waits on sockets (waitSockets) from another thread.
// The waiting thread watches `handle()` for readability alongside its sockets
// and calls `clear()` once it woke. POSIX uses an eventfd; Windows, where
// WSAPoll waits on sockets only, a UDP socket on 127.0.0.1 connected to itself
// (a connected socket takes datagrams from its peer alone, so no other program
// can wake it).
//
// Not thread-safe by itself: its owner serialises open, raise and close.
class WakeSignal {
 public:
  WakeSignal() = default;
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // False, with the platform's code in `error`, when the system refuses.
  bool open(int& error);
  void close();
  bool isOpen() const { return handle_ != kInvalidSocket; }

  SocketHandle handle() const { return handle_; }
  // Makes the handle readable until cleared.
  void raise();
  void clear();

 private:
  SocketHandle handle_ = kInvalidSocket;
};

}  // namespace tvx
