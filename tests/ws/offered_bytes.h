#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ws/outgoing_queue.h"

namespace tvx::test {

// What the queue offers next, laid end to end: the bytes of at most
// `maxSpans` chunks.
inline std::string offered(OutgoingQueue& queue, size_t maxSpans = 64) {
  std::vector<SendSpan> spans;
  std::vector<OutgoingQueue::Chunk> hold;
  queue.peek(maxSpans, spans, hold);
  std::string bytes;
  for (const SendSpan& span : spans)
    bytes.append(span.data, span.size);
  return bytes;
}

}  // namespace tvx::test
