#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/socket_io.h"

namespace tvx {

// Bytes made for one client and not yet taken by its socket, in the order they
// were made. A study call's frames are one shared chunk that every client's
// queue holds, so a batch costs its memory once however many clients owe it;
// the client's own bytes (greeting, pongs, replies) gather in a tail of their
// own until a shared chunk follows them.
//
// Not thread-safe: the server's lock guards it.
class OutgoingQueue {
 public:
  using Chunk = std::shared_ptr<const std::string>;

  void appendShared(Chunk bytes);
  void appendOwn(const std::string& bytes);
  // Goes before everything queued; only while nothing has been taken yet.
  void putFirst(std::string bytes);

  // Up to `maxSpans` spans from the front, and in `hold` what keeps their
  // bytes alive while they are sent without the lock.
  void peek(size_t maxSpans, std::vector<SendSpan>& spans, std::vector<Chunk>& hold);
  // The socket took `bytes` from the front.
  void consume(size_t bytes);
  // Forgets everything, giving the memory back.
  void clear();

  size_t owedBytes() const { return owed_; }
  bool empty() const { return owed_ == 0; }
  // Everything the socket took so far: where the queue stands in what was made.
  uint64_t takenBytes() const { return taken_; }

 private:
  void sealOwn();

  std::deque<Chunk> chunks_;
  std::string ownTail_;     // comes after every chunk
  size_t frontOffset_ = 0;  // bytes of the front chunk already taken
  size_t owed_ = 0;
  uint64_t taken_ = 0;
};

}  // namespace tvx
