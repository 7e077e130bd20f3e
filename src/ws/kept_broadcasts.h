#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "ws/outgoing_queue.h"

namespace tvx {

// One broadcast as the clients' queues hold it: its frames, and the text that
// numbers it for the clients that follow the sequence. Both are shared.
struct NumberedBroadcast {
  OutgoingQueue::Chunk frames;
  OutgoingQueue::Chunk seqFrame;  // {"type":"seq","seq":N}
};

// Why a client's resume was refused; each is the reason text it is told.
enum class ResumeRefusal {
  None,
  UnknownEpoch,  // another bridge numbered it: a module reload, a platform restart
  Ahead,         // a number this bridge has not made yet
  Expired,       // broadcasts after it are no longer kept
  Malformed,     // not <epoch>.<seq>
  Busy,          // other clients' replays hold all the room replays may take
};

const char* resumeRefusalText(ResumeRefusal refusal);

// Numbers every broadcast and keeps the recent ones, so that a client that
// lost its connection can be given what it missed. The numbers belong to an
// epoch, a random text chosen when it is made, so a number from another
// bridge is never taken for one of these. Kept: the broadcasts of the last
// kKeepMs, and of them no more than kMaxKeptBytes, counting their frames, their
// sequence texts and kEntryBytes each for what holding one costs; so a
// replay never owes a client more than that.
//
// Not thread-safe: the server's lock guards it.
class KeptBroadcasts {
 public:
  static constexpr uint32_t kKeepMs = 60000;
  static constexpr size_t kMaxKeptBytes = 8u * 1024 * 1024;
  static constexpr size_t kEntryBytes = 128;

  explicit KeptBroadcasts(std::string epoch);

  const std::string& epoch() const { return epoch_; }
  // The number of the newest broadcast; 0 before the first.
  uint64_t newest() const { return newest_; }

  // Numbers `frames` as the next broadcast, made at `tick`, and keeps it.
  NumberedBroadcast add(OutgoingQueue::Chunk frames, uint32_t tick);
  // Forgets what was made more than kKeepMs before `tick`, giving its memory back.
  void forgetExpired(uint32_t tick);

  // Whether every broadcast after `seq` of `epoch` is kept, and if not, why.
  ResumeRefusal checkResume(const std::string& epoch, uint64_t seq) const;
  // Those after `seq`, oldest first; only once checkResume accepted it.
  template <typename Visit>
  void forEachAfter(uint64_t seq, Visit visit) const {
    const uint64_t oldest = newest_ - kept_.size() + 1;
    for (size_t i = static_cast<size_t>(seq + 1 - oldest); i < kept_.size(); ++i)
      visit(kept_[i].broadcast);
  }

  size_t keptBytes() const { return keptBytes_; }

 private:
  struct Entry {
    NumberedBroadcast broadcast;
    uint32_t tick;
  };
  static size_t costOf(const NumberedBroadcast& broadcast);
  void forgetOldest();

  const std::string epoch_;
  uint64_t newest_ = 0;
  std::deque<Entry> kept_;  // newest_ - size + 1 up to newest_
  size_t keptBytes_ = 0;
};

// A random epoch: 16 characters of URL-safe base64.
std::string makeEpoch();

}  // namespace tvx
