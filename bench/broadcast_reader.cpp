// The load generator's side of broadcast_bench: N WebSocket clients in one
// thread (the bench pins it to the other core) that read everything a server
// broadcasts. Each trade text carries its send time in its "volume" field, in
// nanoseconds after the bench's epoch; the reader notes every frame's latency.
//
//   broadcast_reader PORT CLIENTS EPOCH_NS [resume]
//
// With "resume" every client opts in to the bridge's sequence (connects to
// /?resume) and the seq texts that follow each broadcast are counted apart.
// Prints "ready" once every client has its 101, then, when every client has
// received the text "end" or was closed, one line:
//   frames=F seqs=S dropped=D p50=NS p99=NS max=NS
// and exits: F trade texts, S seq texts. Other texts (the bridge's greeting,
// feed announcements, the resume message) are read and not counted.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Client {
  int socket = -1;
  std::string buffer;
  size_t at = 0;  // parsed bytes at the front of buffer
  bool done = false;
  bool dropped = false;
};

constexpr char kUpgradeHeaders[] =
    " HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
constexpr char kTradeStart[] = "{\"type\":\"trade\"";
constexpr char kSeqStart[] = "{\"type\":\"seq\"";
constexpr char kVolumeKey[] = "\"volume\":";

int openClient(uint16_t port, bool resume) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    std::exit(2);
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::string upgrade = std::string("GET ") + (resume ? "/?resume" : "/") + kUpgradeHeaders;
  if (send(fd, upgrade.data(), upgrade.size(), 0) != static_cast<ssize_t>(upgrade.size())) {
    std::perror("send");
    std::exit(2);
  }
  // Byte by byte up to the blank line, so that no frame is read with it.
  std::string response;
  char c;
  while (response.size() < 4 || response.compare(response.size() - 4, 4, "\r\n\r\n") != 0) {
    if (recv(fd, &c, 1, 0) != 1) {
      std::fprintf(stderr, "handshake failed\n");
      std::exit(2);
    }
    response += c;
  }
  if (response.compare(0, 12, "HTTP/1.1 101") != 0) {
    std::fprintf(stderr, "handshake refused: %s\n", response.c_str());
    std::exit(2);
  }
  return fd;
}

// The stamp that follows "volume": in a trade text; -1 if there is none.
int64_t stampOf(const char* text, size_t size) {
  const char* end = text + size;
  const char* key = std::search(text, end, kVolumeKey, kVolumeKey + sizeof kVolumeKey - 1);
  if (key == end)
    return -1;
  int64_t stamp = 0;
  for (const char* p = key + sizeof kVolumeKey - 1; p < end && *p >= '0' && *p <= '9'; ++p)
    stamp = stamp * 10 + (*p - '0');
  return stamp;
}

// Takes every complete server frame off the client's buffer.
void parse(Client& client, int64_t nowNs, int64_t epochNs, std::vector<int64_t>& latencies,
           int64_t& seqs) {
  std::string& in = client.buffer;
  while (in.size() - client.at >= 2) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(in.data() + client.at);
    const size_t available = in.size() - client.at;
    uint64_t length = bytes[1] & 0x7F;
    size_t header = 2;
    if (length == 126) {
      if (available < 4)
        break;
      length = (uint64_t{bytes[2]} << 8) | bytes[3];
      header = 4;
    } else if (length == 127) {
      if (available < 10)
        break;
      length = 0;
      for (int i = 2; i < 10; ++i)
        length = (length << 8) | bytes[i];
      header = 10;
    }
    if (available < header + length)
      break;
    const char* payload = in.data() + client.at + header;
    const int opcode = bytes[0] & 0x0F;
    if (opcode == 1) {
      if (length == 3 && std::memcmp(payload, "end", 3) == 0) {
        client.done = true;
      } else if (length >= sizeof kTradeStart - 1 &&
                 std::memcmp(payload, kTradeStart, sizeof kTradeStart - 1) == 0) {
        const int64_t stamp = stampOf(payload, length);
        if (stamp >= 0)
          latencies.push_back(nowNs - epochNs - stamp);
      } else if (length >= sizeof kSeqStart - 1 &&
                 std::memcmp(payload, kSeqStart, sizeof kSeqStart - 1) == 0) {
        ++seqs;
      }
    } else if (opcode == 8) {
      client.dropped = !client.done;
      client.done = true;
    }
    client.at += header + length;
  }
  if (client.at > 65536 || client.at == in.size()) {
    in.erase(0, client.at);
    client.at = 0;
  }
}

int64_t percentile(std::vector<int64_t>& values, double fraction) {
  if (values.empty())
    return 0;
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index),
                   values.end());
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  const bool resume = argc == 5 && std::strcmp(argv[4], "resume") == 0;
  if (argc != 4 && !resume) {
    std::fprintf(stderr, "usage: broadcast_reader PORT CLIENTS EPOCH_NS [resume]\n");
    return 2;
  }
  const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
  const int count = std::atoi(argv[2]);
  const int64_t epochNs = std::atoll(argv[3]);

  std::vector<Client> clients(static_cast<size_t>(count));
  const int poller = epoll_create1(EPOLL_CLOEXEC);
  for (int i = 0; i < count; ++i) {
    Client& client = clients[static_cast<size_t>(i)];
    client.socket = openClient(port, resume);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = static_cast<uint32_t>(i);
    epoll_ctl(poller, EPOLL_CTL_ADD, client.socket, &event);
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::vector<int64_t> latencies;
  latencies.reserve(4 << 20);
  int64_t seqs = 0;
  int finished = 0;
  static char chunk[1 << 16];
  epoll_event events[64];
  while (finished < count) {
    const int ready = epoll_wait(poller, events, 64, 30000);
    if (ready <= 0) {
      std::fprintf(stderr, "reader: nothing for 30 s\n");
      break;
    }
    for (int e = 0; e < ready; ++e) {
      Client& client = clients[events[e].data.u32];
      if (client.done)
        continue;
      const ssize_t got = recv(client.socket, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got <= 0) {
        client.done = true;
        client.dropped = true;
        ++finished;
        continue;
      }
      client.buffer.append(chunk, static_cast<size_t>(got));
      parse(client, monotonicNs(), epochNs, latencies, seqs);
      if (client.done)
        ++finished;
    }
  }
  int dropped = 0;
  for (const Client& client : clients)
    dropped += client.dropped || !client.done ? 1 : 0;
  const size_t frames = latencies.size();
  const int64_t p50 = percentile(latencies, 0.50);
  const int64_t p99 = percentile(latencies, 0.99);
  const int64_t max = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
  std::printf("frames=%zu seqs=%lld dropped=%d p50=%lld p99=%lld max=%lld\n", frames,
              static_cast<long long>(seqs), dropped, static_cast<long long>(p50),
              static_cast<long long>(p99), static_cast<long long>(max));
  std::fflush(stdout);
  for (const Client& client : clients)
    close(client.socket);
  return 0;
}
