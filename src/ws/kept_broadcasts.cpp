#include "ws/kept_broadcasts.h"

#include <memory>
#include <utility>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/text.h"
#include "ws/frame_encoding.h"

namespace tvx {

const char* resumeRefusalText(ResumeRefusal refusal) {
  switch (refusal) {
    case ResumeRefusal::None:
      return "";
    case ResumeRefusal::UnknownEpoch:
      return "unknownEpoch";
    case ResumeRefusal::Ahead:
      return "ahead";
    case ResumeRefusal::Expired:
      return "expired";
    case ResumeRefusal::Malformed:
      return "malformed";
    case ResumeRefusal::Busy:
      return "busy";
  }
  return "";
}

KeptBroadcasts::KeptBroadcasts(std::string epoch) : epoch_(std::move(epoch)) {}

size_t KeptBroadcasts::costOf(const NumberedBroadcast& broadcast) {
  return broadcast.frames->size() + broadcast.seqFrame->size() + kEntryBytes;
}

NumberedBroadcast KeptBroadcasts::add(OutgoingQueue::Chunk frames, uint32_t tick) {
  ++newest_;
  NumberedBroadcast broadcast{
      std::move(frames), std::make_shared<const std::string>(encodeFrame(
                             kOpText, formatString("{\"type\":\"seq\",\"seq\":%llu}",
                                                   static_cast<unsigned long long>(newest_))))};
  kept_.push_back(Entry{broadcast, tick});
  keptBytes_ += costOf(broadcast);
  while (keptBytes_ > kMaxKeptBytes)
    forgetOldest();
  forgetExpired(tick);
  return broadcast;
}

void KeptBroadcasts::forgetExpired(uint32_t tick) {
  while (!kept_.empty() && tick - kept_.front().tick > kKeepMs)
    forgetOldest();
}

void KeptBroadcasts::forgetOldest() {
  keptBytes_ -= costOf(kept_.front().broadcast);
  kept_.pop_front();
  // A deque keeps one block of its own when emptied; the rest went with the pops.
  if (kept_.empty())
    std::deque<Entry>().swap(kept_);
}

ResumeRefusal KeptBroadcasts::checkResume(const std::string& epoch, uint64_t seq) const {
  if (epoch != epoch_)
    return ResumeRefusal::UnknownEpoch;
  if (seq > newest_)
    return ResumeRefusal::Ahead;
  // Kept from newest_ - size + 1: the one after `seq` must be among them.
  if (newest_ - seq > kept_.size())
    return ResumeRefusal::Expired;
  return ResumeRefusal::None;
}

std::string makeEpoch() {
  std::string epoch = randomBase64Url(12);
  // No secure source: the epoch only has to differ from the last bridge's,
  // and the wall clock's milliseconds do.
  if (epoch.empty())
    epoch = formatString("%016llx", static_cast<unsigned long long>(clock().wallMillis()));
  return epoch;
}

}  // namespace tvx
