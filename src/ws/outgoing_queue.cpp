/*
 * Keeps a client's unsent bytes as a deque of shared chunks followed by an own tail. sealOwn turns
 * the tail into a chunk before a shared chunk is queued and before peek, so spans come out in the
 * order the bytes were added. owed_ counts both parts.
 */
#include "ws/outgoing_queue.h"

#include <utility>

namespace tvx {

void OutgoingQueue::appendShared(Chunk bytes) {
  if (bytes->empty())
    return;
  sealOwn();
  owed_ += bytes->size();
  chunks_.push_back(std::move(bytes));
}

void OutgoingQueue::appendOwn(const std::string& bytes) {
  ownTail_ += bytes;
  owed_ += bytes.size();
}

void OutgoingQueue::putFirst(std::string bytes) {
  if (bytes.empty())
    return;
  owed_ += bytes.size();
  chunks_.push_front(std::make_shared<const std::string>(std::move(bytes)));
}

void OutgoingQueue::sealOwn() {
  if (ownTail_.empty())
    return;
  chunks_.push_back(std::make_shared<const std::string>(std::move(ownTail_)));
  ownTail_ = std::string();
}

void OutgoingQueue::peek(size_t maxSpans, std::vector<SendSpan>& spans, std::vector<Chunk>& hold) {
  spans.clear();
  hold.clear();
  sealOwn();
  size_t offset = frontOffset_;
  for (const Chunk& chunk : chunks_) {
    if (spans.size() == maxSpans)
      break;
    spans.push_back(SendSpan{chunk->data() + offset, chunk->size() - offset});
    hold.push_back(chunk);
    offset = 0;
  }
}

void OutgoingQueue::consume(size_t bytes) {
  owed_ -= bytes;
  taken_ += bytes;
  while (bytes > 0) {
    // For example, with chunks of 10 and 5 bytes and an offset of 3, consuming 9 drops the first
    // chunk (7 left) and sets the offset to 2. `bytes` must not exceed what is owed.
    const size_t left = chunks_.front()->size() - frontOffset_;
    if (bytes < left) {
      frontOffset_ += bytes;
      return;
    }
    bytes -= left;
    chunks_.pop_front();
    frontOffset_ = 0;
  }
}

void OutgoingQueue::clear() {
  std::deque<Chunk>().swap(chunks_);
  std::string().swap(ownTail_);
  frontOffset_ = 0;
  owed_ = 0;
}

}  // namespace tvx
