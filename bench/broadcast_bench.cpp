// What a chart update's broadcasts cost the thread that makes them, and what
// clients see of it: the bridge's server against node's ws, bursts of trade
// texts to N loopback clients that read on the other core.
//
// Rows, measured alternately in each round:
//   study    one study call relaying the burst's records (what ships: the
//            call queues one shared chunk for every client and wakes the
//            server thread, which sends)
//   study-resume  the study call with every client opted in to the sequence
//            (a seq text after each broadcast, the broadcasts kept for resumes)
//   per-text the same texts through broadcastText, one chunk queued per text
//            (the baseline of the ratios)
//   node-ws  node's ws broadcasting the same texts
// With no client (N = 0) only the study call is timed: the baseline of the
// study call's time at N clients.
//
// The server side (this process, or node) runs on --server-cpu, the reader
// (broadcast_reader) on --client-cpu. See bench/README.md.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "auth/credential_store.h"
#include "base/clock.h"
#include "bridge/bridge.h"
#include "chart.h"
#include "host/study.h"
#include "json/messages.h"

namespace {

constexpr size_t kBurst = 20;
const std::string kSymbol = "ESZ5";
constexpr double kPrice = 6012.25;
constexpr double kBid = 6012.0;
constexpr double kAsk = 6012.25;

struct Settings {
  std::string readerPath;
  std::string nodeScript;
  std::vector<int> clientCounts = {0, 1, 10, 50};
  // Bursts a second per client count: 1000 (20,000 texts a second) where the
  // per-text baseline keeps up, fewer where it would not.
  std::map<int, int> burstsPerSecond = {{0, 1000}, {1, 1000}, {10, 1000}, {50, 200}};
  double seconds = 2;
  int rounds = 3;
  int serverCpu = 0;
  int clientCpu = 1;
  // The bridge's own threads (the WebSocket server's above all); -1: with the
  // study thread on serverCpu.
  int bridgeThreadsCpu = -1;
  uint16_t bridgePort = 47501;
  uint16_t nodePort = 47502;
  std::vector<std::string> rows = {"per-text", "study", "study-resume", "node-ws"};
};

int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t cpuNs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ns = [](const timeval& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_usec) * 1000;
  };
  return ns(usage.ru_utime) + ns(usage.ru_stime);
}

void pinTo(int cpu, pid_t thread = 0) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(thread, sizeof set, &set) != 0)
    std::perror("sched_setaffinity");
}

// Every thread of this process but the calling one.
void pinOtherThreadsTo(int cpu) {
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    const pid_t thread = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    if (thread != self)
      pinTo(cpu, thread);
  }
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "broadcast_bench: %s\n", why.c_str());
  std::exit(1);
}

// A child process on one core, talked to through its standard input and output.
class Child {
 public:
  Child(const std::vector<std::string>& argv, int cpu) {
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
      fail("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      pinTo(cpu);
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      std::vector<char*> args;
      for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      std::perror("exec");
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fdopen(fromChild[0], "r");
  }
  ~Child() {
    close(in_);
    std::fclose(out_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  void say(const std::string& line) {
    const std::string text = line + "\n";
    if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      fail("cannot write to a child");
  }
  std::string readLine() {
    char line[4096];
    if (std::fgets(line, sizeof line, out_) == nullptr)
      fail("a child ended early");
    std::string text(line);
    while (!text.empty() && text.back() == '\n')
      text.pop_back();
    return text;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  FILE* out_ = nullptr;
};

int64_t field(const std::string& line, const std::string& name) {
  const size_t at = line.find(name + "=");
  if (at == std::string::npos)
    fail("no " + name + " in \"" + line + "\"");
  return std::atoll(line.c_str() + at + name.size() + 1);
}

struct Measurement {
  double cpuPerFrameNs = 0;
  int64_t callP50 = 0;
  int64_t callP99 = 0;
  int64_t latencyP50 = 0;
  int64_t latencyP99 = 0;
  int64_t lost = 0;
  int64_t dropped = 0;
  int64_t seqTexts = 0;
  int64_t calls = 0;
  double textsPerSecond = 0;
};

int64_t percentile(std::vector<int64_t> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()))];
}

// The bridge in this process: one chart whose study relays, signed in.
class BridgeSide {
 public:
  BridgeSide(uint16_t port) {
    tvx::AuthTokens tokens;
    tokens.accessToken = "bench";
    tokens.email = "bench@example.com";
    tokens.expiresUtc = tvx::nowSeconds() + 24 * 3600;
    if (!tvx::saveCredentials(tokens))
      fail("cannot store a sign-in");
    hostsim::ChartOptions options;
    options.symbol = kSymbol;
    options.port = port;
    options.openWindow = 0;
    chart_ = std::make_unique<hostsim::Chart>(
        1, options, [](TvxStudyInterface* sc) { tvx::runStudy(*sc); },
        [](const std::string&, bool) {}, [](const std::string&) {});
    chart_->callDefaults();
    chart_->records().push_back(record(monotonicNs()));
    chart_->callUpdate();  // attaches, registers, finds the newest record
    chart_->callUpdate();
    if (!tvx::canRelay())
      fail("the bridge does not relay");
  }
  ~BridgeSide() {
    chart_->callLast();
    tvx::deleteCredentials();
  }

  tvx::WsServer& server() { return tvx::currentBridge()->server; }

  TvxTimeAndSalesRecord record(int64_t stamp) {
    TvxTimeAndSalesRecord r{};
    r.sequence = ++sequence_;
    r.type = TVX_TS_TRADE_AT_ASK;
    r.price = kPrice;
    r.volume = static_cast<double>(stamp);
    r.bid = kBid;
    r.ask = kAsk;
    return r;
  }

  hostsim::Chart& chart() { return *chart_; }

 private:
  std::unique_ptr<hostsim::Chart> chart_;
  uint32_t sequence_ = 1000000;
};

class Bench {
 public:
  Bench(const Settings& settings, BridgeSide& bridge, int64_t epoch)
      : s_(settings), bridge_(bridge), epoch_(epoch) {}

  void startNode() {
    // The text around the stamp, as the bridge writes it.
    const std::string sample = tvx::makeTrade(kSymbol, kPrice, 123456789, kBid, kAsk, 0);
    const size_t at = sample.find("123456789");
    node_ = std::make_unique<Child>(
        std::vector<std::string>{"node", s_.nodeScript, std::to_string(s_.nodePort),
                                 std::to_string(epoch_), sample.substr(0, at),
                                 sample.substr(at + 9)},
        s_.serverCpu);
    if (node_->readLine() != "listening")
      fail("node did not start");
  }

  // `perSecond` 0: the rate --bursts-per-second gives N clients.
  Measurement measure(const std::string& row, int clients, int perSecond = 0) {
    const bool node = row == "node-ws";
    const bool resume = row == "study-resume";
    if (perSecond == 0)
      perSecond = s_.burstsPerSecond.at(clients);
    const int bursts = std::max(1, static_cast<int>(s_.seconds * perSecond));
    const int64_t intervalNs = 1000000000 / perSecond;
    std::vector<std::string> readerArgs = {s_.readerPath,
                                           std::to_string(node ? s_.nodePort : s_.bridgePort),
                                           std::to_string(clients), std::to_string(epoch_)};
    if (resume)
      readerArgs.push_back("resume");
    Child reader(readerArgs, s_.clientCpu);
    if (reader.readLine() != "ready")
      fail("the reader did not connect");
    waitForClients(node, clients);

    Measurement m;
    int64_t cpuBefore = 0;
    const int64_t begin = monotonicNs();
    if (node) {
      node_->say("run " + std::to_string(bursts) + " " + std::to_string(kBurst) + " " +
                 std::to_string(intervalNs));
      const std::string result = node_->readLine();
      m.callP50 = field(result, "call_p50");
      m.callP99 = field(result, "call_p99");
      m.cpuPerFrameNs = static_cast<double>(field(result, "cpu"));
    } else {
      std::vector<int64_t> calls;
      cpuBefore = cpuNs();
      for (int b = 0; b < bursts; ++b) {
        const int64_t due = begin + b * intervalNs;
        const timespec at{static_cast<time_t>(due / 1000000000),
                          static_cast<long>(due % 1000000000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        calls.push_back(row == "per-text" ? perTextUpdate() : studyUpdate());
      }
      bridge_.server().broadcastText("end");
      m.callP50 = percentile(calls, 0.5);
      m.callP99 = percentile(calls, 0.99);
    }
    const double elapsed = static_cast<double>(monotonicNs() - begin) / 1e9;
    const std::string result = reader.readLine();
    // The server thread sends after the calls return: its work counts until
    // the reader has every frame (the process idles while it waits).
    if (!node)
      m.cpuPerFrameNs = static_cast<double>(cpuNs() - cpuBefore);
    const int64_t frames = field(result, "frames");
    m.cpuPerFrameNs /= static_cast<double>(std::max<int64_t>(frames, 1));
    m.latencyP50 = field(result, "p50");
    m.latencyP99 = field(result, "p99");
    m.dropped = field(result, "dropped");
    m.seqTexts = field(result, "seqs");
    m.calls = bursts;
    m.lost = static_cast<int64_t>(bursts) * kBurst * clients - frames;
    m.textsPerSecond = static_cast<double>(bursts) * kBurst / elapsed;
    waitForClients(node, 0);
    return m;
  }

  // A study call over 100,000 records, none of them new.
  void studyCallWithNothingNew() {
    hostsim::Chart& chart = bridge_.chart();
    const auto timeCalls = [&chart] {
      std::vector<int64_t> times;
      for (int i = 0; i < 400; ++i) {
        const int64_t begin = monotonicNs();
        chart.callUpdate();
        times.push_back(monotonicNs() - begin);
      }
      return percentile(times, 0.5);
    };
    chart.records().clear();
    const int64_t empty = timeCalls();
    chart.records().assign(100000, bridge_.record(0));
    const uint32_t newest = chart.records().back().sequence;
    // All at or below the newest one handled.
    for (size_t i = 0; i < chart.records().size(); ++i)
      chart.records()[i].sequence = newest - 1 - static_cast<uint32_t>(99999 - i);
    const int64_t full = timeCalls();
    chart.records().clear();
    std::printf(
        "\nOne study call over 100,000 Time and Sales records, none new: %.1f us, %.0f ns per "
        "1,000 records (median of 400; a call with no records: %.2f us)\n",
        static_cast<double>(full) / 1e3, static_cast<double>(full) / 100.0,
        static_cast<double>(empty) / 1e3);
  }

 private:
  void waitForClients(bool node, int count) {
    if (node) {
      node_->say("wait " + std::to_string(count));
      if (node_->readLine() != "ok")
        fail("node did not see the clients");
    } else {
      const int64_t until = monotonicNs() + 10000000000;
      while (bridge_.server().openClientCount() != count) {
        if (monotonicNs() > until)
          fail("the bridge did not see the clients");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    // Lets the greetings and the reaping of the last run settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  int64_t studyUpdate() {
    hostsim::Chart& chart = bridge_.chart();
    chart.records().clear();
    for (size_t i = 0; i < kBurst; ++i)
      chart.records().push_back(bridge_.record(monotonicNs() - epoch_));
    const int64_t begin = monotonicNs();
    chart.callUpdate();
    return monotonicNs() - begin;
  }

  int64_t perTextUpdate() {
    tvx::WsServer& server = bridge_.server();
    const int64_t begin = monotonicNs();
    for (size_t i = 0; i < kBurst; ++i) {
      const auto stamp = static_cast<double>(monotonicNs() - epoch_);
      server.broadcastText(tvx::makeTrade(kSymbol, kPrice, stamp, kBid, kAsk, 0));
    }
    return monotonicNs() - begin;
  }

  const Settings& s_;
  BridgeSide& bridge_;
  int64_t epoch_;
  std::unique_ptr<Child> node_;
};

std::vector<int> parseList(const char* text) {
  std::vector<int> values;
  for (const char* p = text; *p != '\0';) {
    values.push_back(std::atoi(p));
    const char* comma = std::strchr(p, ',');
    p = comma != nullptr ? comma + 1 : p + std::strlen(p);
  }
  return values;
}

Settings parseArguments(int argc, char** argv) {
  Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--reader") {
      s.readerPath = value;
    } else if (name == "--node-script") {
      s.nodeScript = value;
    } else if (name == "--clients") {
      s.clientCounts = parseList(value);
    } else if (name == "--bursts-per-second") {
      // N=RATE pairs, e.g. 50=200
      for (const char* p = value; *p != '\0';) {
        const int clients = std::atoi(p);
        const char* equals = std::strchr(p, '=');
        if (equals == nullptr)
          fail("--bursts-per-second takes N=RATE,...");
        s.burstsPerSecond[clients] = std::atoi(equals + 1);
        const char* comma = std::strchr(equals, ',');
        p = comma != nullptr ? comma + 1 : p + std::strlen(p);
      }
    } else if (name == "--seconds") {
      s.seconds = std::atof(value);
    } else if (name == "--rounds") {
      s.rounds = std::atoi(value);
    } else if (name == "--server-cpu") {
      s.serverCpu = std::atoi(value);
    } else if (name == "--client-cpu") {
      s.clientCpu = std::atoi(value);
    } else if (name == "--bridge-threads-cpu") {
      s.bridgeThreadsCpu = std::atoi(value);
    } else if (name == "--ports") {
      const std::vector<int> ports = parseList(value);
      if (ports.size() != 2)
        fail("--ports takes BRIDGE,NODE");
      s.bridgePort = static_cast<uint16_t>(ports[0]);
      s.nodePort = static_cast<uint16_t>(ports[1]);
    } else if (name == "--rows") {
      s.rows.clear();
      for (const char* p = value; *p != '\0';) {
        const char* comma = std::strchr(p, ',');
        const size_t length = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
        s.rows.emplace_back(p, length);
        p += length + (comma != nullptr ? 1 : 0);
      }
    } else {
      fail("unknown option " + name);
    }
  }
  if (s.readerPath.empty())
    fail("--reader PATH is required");
  for (int clients : s.clientCounts) {
    if (s.burstsPerSecond.count(clients) == 0)
      s.burstsPerSecond[clients] = 1000;
  }
  return s;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void runBench(const Settings& settings) {
  const int64_t epoch = monotonicNs();
  BridgeSide bridge(settings.bridgePort);
  if (settings.bridgeThreadsCpu >= 0)
    pinOtherThreadsTo(settings.bridgeThreadsCpu);
  Bench bench(settings, bridge, epoch);
  const bool withNode =
      std::find(settings.rows.begin(), settings.rows.end(), "node-ws") != settings.rows.end();
  if (withNode)
    bench.startNode();

  // The study call with no client is timed at every rate the other client
  // counts use: a call after 5 ms of sleep finds colder caches than one after 1 ms.
  std::vector<int> aloneRates;
  for (int clients : settings.clientCounts) {
    const int rate = settings.burstsPerSecond.at(clients);
    if (clients != 0 && std::find(aloneRates.begin(), aloneRates.end(), rate) == aloneRates.end())
      aloneRates.push_back(rate);
  }
  if (aloneRates.empty())
    aloneRates.push_back(settings.burstsPerSecond.at(0));
  std::map<int, std::vector<Measurement>> alone;  // by bursts a second
  std::map<std::pair<int, std::string>, std::vector<Measurement>> results;
  // The rows' order changes each round, through every permutation: a row
  // measured right after another pays for what that one left behind (the row
  // after per-text took study calls 40 % longer than the one after it,
  // whichever study row it was), so each row follows each other equally
  // often when the rounds are a multiple of the permutations (6 for 3 rows).
  std::vector<size_t> order(settings.rows.size());
  for (size_t k = 0; k < order.size(); ++k)
    order[k] = k;
  for (int round = 0; round < settings.rounds; ++round) {
    for (int clients : settings.clientCounts) {
      for (size_t k : order) {
        const std::string& row = settings.rows[k];
        if (clients != 0) {
          results[{clients, row}].push_back(bench.measure(row, clients));
        } else if (row == "study") {
          for (int rate : aloneRates)
            alone[rate].push_back(bench.measure(row, 0, rate));
        }
      }
    }
    std::next_permutation(order.begin(), order.end());
  }

  std::printf(
      "Bursts of %zu trade texts (%zu bytes), %d round(s) of %.1f s per row, alternating "
      "(in another order each round); medians over rounds\n\n",
      kBurst, tvx::makeTrade(kSymbol, kPrice, 1234567890, kBid, kAsk, 0).size(), settings.rounds,
      settings.seconds);
  std::printf("%3s  %-12s %8s  %13s %7s  %18s  %18s  %6s %7s\n", "N", "row", "texts/s",
              "CPU ns/frame", "ratio", "call p50/p99 us", "latency p50/p99 us", "lost", "dropped");
  for (const auto& [rate, ms] : alone) {
    // Nothing is delivered: only the call's time means something.
    std::vector<double> texts, call50, call99;
    for (const Measurement& m : ms) {
      texts.push_back(m.textsPerSecond);
      call50.push_back(static_cast<double>(m.callP50) / 1e3);
      call99.push_back(static_cast<double>(m.callP99) / 1e3);
    }
    std::printf("%3d  %-12s %8.0f  %13s %7s  %8.1f /%8.1f  %18s  %6s %7s\n", 0, "study",
                median(texts), "-", "-", median(call50), median(call99), "-", "-", "-");
  }
  for (int clients : settings.clientCounts) {
    if (clients == 0)
      continue;
    // The per-text row is the baseline, wherever --rows puts it.
    double baseline = 0;
    if (results.count({clients, "per-text"}) != 0) {
      std::vector<double> cpu;
      for (const Measurement& m : results[{clients, "per-text"}])
        cpu.push_back(m.cpuPerFrameNs);
      baseline = median(cpu);
    }
    for (const std::string& row : settings.rows) {
      if (results.count({clients, row}) == 0)
        continue;
      const auto& ms = results[{clients, row}];
      std::vector<double> cpu, rate, call50, call99, lat50, lat99;
      int64_t lost = 0;
      int64_t dropped = 0;
      for (const Measurement& m : ms) {
        cpu.push_back(m.cpuPerFrameNs);
        rate.push_back(m.textsPerSecond);
        call50.push_back(static_cast<double>(m.callP50) / 1e3);
        call99.push_back(static_cast<double>(m.callP99) / 1e3);
        lat50.push_back(static_cast<double>(m.latencyP50) / 1e3);
        lat99.push_back(static_cast<double>(m.latencyP99) / 1e3);
        lost += m.lost;
        dropped += m.dropped;
      }
      const std::string ratio = baseline > 0 ? std::to_string(median(cpu) / baseline) : "-";
      std::printf("%3d  %-12s %8.0f  %13.0f %7.7s  %8.1f /%8.1f  %8.1f /%8.1f  %6lld %7lld\n",
                  clients, row.c_str(), median(rate), median(cpu), ratio.c_str(), median(call50),
                  median(call99), median(lat50), median(lat99), static_cast<long long>(lost),
                  static_cast<long long>(dropped));
    }
  }
  const auto callMedians = [](const std::vector<Measurement>& ms) {
    std::vector<double> p50, p99;
    for (const Measurement& m : ms) {
      p50.push_back(static_cast<double>(m.callP50));
      p99.push_back(static_cast<double>(m.callP99));
    }
    return std::make_pair(median(p50), median(p99));
  };
  // The study call at N clients against the call with none at the same rate.
  if (!alone.empty()) {
    std::printf("\nStudy call against the call with no client at the same rate (p50 / p99):");
    for (int clients : settings.clientCounts) {
      const int rate = settings.burstsPerSecond.at(clients);
      if (clients == 0 || results.count({clients, "study"}) == 0 || alone.count(rate) == 0)
        continue;
      const auto at = callMedians(results[{clients, "study"}]);
      const auto none = callMedians(alone[rate]);
      std::printf("  N=%d %.2fx / %.2fx", clients, at.first / none.first, at.second / none.second);
    }
    std::printf("\n");
  }
  // Every client opted in to the sequence against none opted in, at the same
  // N: the study call's time and the CPU per delivered trade frame (the seq
  // texts are not counted as delivered frames; their count per client and call
  // shows each call was one broadcast with its seq text).
  std::printf("\nOpted in (study-resume) against not (study): call p50 / p99, CPU per frame:");
  for (int clients : settings.clientCounts) {
    if (results.count({clients, "study"}) == 0 || results.count({clients, "study-resume"}) == 0)
      continue;
    const auto& optedIn = results[{clients, "study-resume"}];
    const auto at = callMedians(optedIn);
    const auto without = callMedians(results[{clients, "study"}]);
    std::vector<double> cpuIn, cpuWithout, seqsPerCall;
    for (const Measurement& m : optedIn) {
      cpuIn.push_back(m.cpuPerFrameNs);
      seqsPerCall.push_back(static_cast<double>(m.seqTexts) / clients /
                            static_cast<double>(std::max<int64_t>(m.calls, 1)));
    }
    for (const Measurement& m : results[{clients, "study"}])
      cpuWithout.push_back(m.cpuPerFrameNs);
    std::printf("  N=%d %.2fx / %.2fx, %.2fx (%.3f seq texts a client per call)", clients,
                at.first / without.first, at.second / without.second,
                median(cpuIn) / median(cpuWithout), median(seqsPerCall));
  }
  std::printf("\n");
  bench.studyCallWithNothingNew();
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = parseArguments(argc, argv);
  // The sign-in and the status file go to a scratch folder, never the user's.
  char scratch[] = "/tmp/tvx-bench-XXXXXX";
  if (mkdtemp(scratch) == nullptr)
    fail("mkdtemp failed");
  setenv("XDG_CONFIG_HOME", scratch, 1);
  setenv("XDG_DATA_HOME", scratch, 1);
  signal(SIGPIPE, SIG_IGN);
  pinTo(settings.serverCpu);

  runBench(settings);
  std::filesystem::remove_all(scratch);
  return 0;
}
