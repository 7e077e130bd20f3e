#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "ws/resume_request.h"
#include "ws/ws_server_state.h"

namespace tvx {

// What a client may owe before it is dropped: a reader that pauses for seconds
// in a busy market (a tab busy drawing, a collection, a debugger) is kept and
// then gets every byte; one that never reads goes before it costs the host's
// process more than this.
inline constexpr size_t kMaxOwedBytes = 16u * 1024 * 1024;

// The queue calls take the server's lock held. A dead or closing client gets
// nothing; one whose queue would pass kMaxOwedBytes is dropped (its queue
// freed, no further byte) and counted, with a warning at most once a minute.
// The queue calls wake the server thread, which does every send.

// A broadcast, for every client that takes messages when it is handed out.
void queueBroadcast(WsServerState& state, const OutgoingQueue::Chunk& bytes);
// The client's own bytes, after every broadcast made before them.
void queueOwn(WsServerState& state, WsClient& client, const std::string& bytes);

// Numbers and keeps the pending broadcasts, and queues them for the clients
// that take messages: on the server thread's passes, so that the study call
// only appends its chunk. Called
// before anything changes who takes them or adds a client's own bytes, so each
// client gets exactly the broadcasts made while it took them, in the order
// they and its own bytes were made.
void handOutBroadcasts(WsServerState& state);

// Right after the client opened, with the broadcasts made before it handed
// out: a client that asked for the sequence is told where it stands (or why
// it cannot resume) and given the kept broadcasts it missed, each with its
// number, before anything broadcast later. Its greeting, made afterwards,
// still goes first.
void startSequence(WsServerState& state, WsClient& client, const ResumeRequest& request);

// The handshake's reply, the first bytes of a connection, in one send while
// nothing is queued. A client whose socket does not take it whole is marked
// dead and counted as a drop. False then.
bool sendReplyNow(WsServerState& state, WsClient& client, const std::string& bytes);

// Server thread, `held` locked on entry and on return. Sends what the client
// owes until its socket takes no more (then `sendBlocked`) or nothing is left,
// releasing the lock around each send, so that no broadcast waits for a
// socket. False when run `run` ended while the lock was released: what went
// out is still counted, so stop never sends it again, unless the client is
// gone, which is then not touched.
bool sendOwed(std::unique_lock<std::mutex>& held, WsServerState& state, WsClient& client,
              uint32_t run);

// Stop, with the lock held and the server thread ended: a close with `code`
// after what the client owes, as far as its socket takes them now, without
// waiting. A client that cannot take all it owes gets no close frame: one
// written after part of a frame would be read as the rest of that frame.
void sendClosingWords(WsClient& client, uint16_t code);

}  // namespace tvx
