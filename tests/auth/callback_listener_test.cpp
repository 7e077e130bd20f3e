#include "auth/callback_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "auth/auth_core.h"
#include "auth/callback_request.h"
#include "auth/identity_provider.h"
#include "auth/support/raw_http.h"
#include "auth/support/test_browser.h"
#include "base/client_line_throttle.h"
#include "support/host_log.h"
#include "support/raw_client.h"
#include "support/test_clock.h"
#include "support/test_socket.h"

namespace tvx {
namespace {

const std::string kState = "Sx3-_0123456789abcdefghijklmnopqrstuvwxyzAB";  // 43 characters
const std::string kChallenge = "challenge-43-characters-long-aaaaaaaaaaaaaa";

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:31880\r\nAccept: text/html\r\n\r\n";
}

// One waitForCallback on a thread of its own, as the sign-in worker runs it.
class ListenerTest : public ::testing::Test {
 protected:
  void startWait() {
    waiter_ =
        std::thread([this] { ok_ = waitForCallback(attempt_, kState, kChallenge, code_, error_); });
  }
  // Starts the wait and returns once the browser was opened: the listener is up.
  void startWaitAndBrowser() {
    startWait();
    ASSERT_TRUE(browser_.waitForOpens(opens_ + 1));
    ++opens_;
  }
  void finishWait() {
    if (waiter_.joinable())
      waiter_.join();
  }
  void TearDown() override {
    attempt_.cancel();
    finishWait();
  }

  SignInAttempt attempt_{kState, "verifier", 1};
  test::TestBrowser browser_;
  size_t opens_ = 0;
  std::thread waiter_;
  bool ok_ = false;
  std::string code_;
  std::string error_;
};

const char kRefusedLine[] =
    "Tervanix Bridge: refused a sign in callback - Invalid state parameter. Possible CSRF attack.";

// How a table row's client sends its request.
enum class Sending {
  Whole,        // at once, then waits for the answer
  StopsComing,  // at once, then stays silent with the head unfinished
  Trickling,    // about a byte a second, until answered
};

// The answer, and how long after connecting its first byte came.
struct TimedAnswer {
  std::string bytes;
  std::chrono::milliseconds after{0};
};

TimedAnswer exchange(const std::string& request, Sending sending) {
  const auto start = std::chrono::steady_clock::now();
  test::RawClient client("127.0.0.1", kCallbackPort);
  TimedAnswer answer;
  if (!client.connected())
    return answer;
  if (sending == Sending::Trickling) {
    for (size_t i = 0; i < request.size() && answer.bytes.empty(); ++i) {
      if (!client.send(request.substr(i, 1)))
        break;
      answer.bytes = client.receive(1, 1000);
    }
  } else {
    client.send(request);
    answer.bytes = client.receive(1, 20000);
  }
  answer.after = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::string rest;
  client.waitClosed(&rest);
  answer.bytes += rest;
  return answer;
}

// Every kind of request the listener can get, from the browser the sign-in
// opened or from any other local program. A request that does not end the
// sign-in is followed by the real callback, which must still complete it.
TEST_F(ListenerTest, OnlyTheCallbackWithTheAttemptsStateEndsTheSignIn) {
  const std::string success = callbackPageReply(true);
  const std::string failure = callbackPageReply(false);
  std::string neverEnding = "GET /callback?code=big&state=" + kState + " HTTP/1.1\r\nX-Filler: ";
  neverEnding.append(70000, 'a');  // no blank line ever
  const struct {
    const char* what;
    std::string request;
    Sending sending;
    std::string reply;
    bool logged;        // the refusal's line
    bool ends;          // else the real callback follows
    const char* code;   // when it ends with one
    const char* error;  // when it ends without
  } cases[] = {
      // Other paths.
      {"favicon", get("/favicon.ico"), Sending::Whole, kNotFoundReply, false, false, "", ""},
      {"root", get("/"), Sending::Whole, kNotFoundReply, false, false, "", ""},
      {"longer path", get("/callbackXYZ?code=c&state=" + kState), Sending::Whole, kNotFoundReply,
       false, false, "", ""},
      {"path below", get("/callback/x?code=c&state=" + kState), Sending::Whole, kNotFoundReply,
       false, false, "", ""},
      {"no request line", "no request line at all\r\n\r\n", Sending::Whole, kNotFoundReply, false,
       false, "", ""},
      // The callback without the attempt's state: any local program.
      {"no query", get("/callback"), Sending::Whole, failure, true, false, "", ""},
      {"no state", get("/callback?code=c"), Sending::Whole, failure, true, false, "", ""},
      {"state one character off", get("/callback?code=c&state=" + kState.substr(0, 42) + "C"),
       Sending::Whole, failure, true, false, "", ""},
      {"state one character more", get("/callback?code=c&state=" + kState + "C"), Sending::Whole,
       failure, true, false, "", ""},
      {"error without the state",
       get("/callback?error=access_denied&error_description=%E2%80%AEdecnac+resU"), Sending::Whole,
       failure, true, false, "", ""},
      // The callback with it.
      {"error with the state",
       get("/callback?error=access_denied&error_description=User+cancelled&state=" + kState),
       Sending::Whole, failure, false, true, "", "User cancelled"},
      {"error alone with the state", get("/callback?error=access_denied&state=" + kState),
       Sending::Whole, failure, false, true, "", "access_denied"},
      // Outside text reaches the log and the window as one line, shown as it
      // is stored, never read backwards.
      {"error text with a line break and an override",
       get("/callback?error=x&error_description=a%0D%0ATervanix%E2%80%AE+fake&state=" + kState),
       Sending::Whole, failure, false, true, "", "a\\r\\nTervanix\\u202e fake"},
      {"state without code or error", get("/callback?state=" + kState), Sending::Whole, failure,
       false, true, "", "No authorization code received."},
      {"code and error with the state",
       get("/callback?code=c&error=temporarily_unavailable&state=" + kState), Sending::Whole,
       failure, false, true, "", "temporarily_unavailable"},
      {"code with the state", get("/callback?code=the%2Fcode&state=" + kState), Sending::Whole,
       success, false, true, "the/code", ""},
      {"a head that never ends", neverEnding, Sending::Whole, success, false, true, "big", ""},
      // Five seconds from the accept, the head read so far is what counts.
      {"a head that stops coming",
       "GET /callback?error=slow&state=" + kState + " HTTP/1.1\r\nHost: 127.0.0.1",
       Sending::StopsComing, failure, false, true, "", "slow"},
      {"a trickling client", get("/callback?code=slow&state=" + kState), Sending::Trickling,
       kNotFoundReply, false, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::HostLog log;
    startWaitAndBrowser();
    const TimedAnswer answer = exchange(c.request, c.sending);
    EXPECT_EQ(answer.bytes, c.reply);
    if (c.sending != Sending::Whole) {
      // Five seconds after the accept: neither at a first quiet moment nor
      // only once the trickle ends, a minute and more later.
      EXPECT_GE(answer.after.count(), 4500);
      EXPECT_LE(answer.after.count(), 10000);
    }
    if (!c.ends) {
      EXPECT_EQ(test::rawExchange(kCallbackPort, get("/callback?code=real&state=" + kState)),
                success);
    }
    finishWait();
    EXPECT_EQ(ok_, c.ends ? *c.code != '\0' : true);
    EXPECT_EQ(code_, c.ends ? c.code : "real");
    EXPECT_EQ(error_, c.ends ? c.error : "");
    log.drain();
    EXPECT_EQ(log.texts(),
              c.logged ? std::vector<std::string>{kRefusedLine} : std::vector<std::string>{});
    // The listeners are gone with the wait: the port is free.
    test::PortHolder holder(kCallbackPort);
    EXPECT_TRUE(holder.holding());
  }
}

// Any local program can send refused callbacks as fast as the listener reads
// them: their lines share the budget of the lines clients cause.
TEST_F(ListenerTest, RefusedCallbacksAreLoggedWithinTheClientLineBudget) {
  test::HostLog log;
  startWaitAndBrowser();
  for (uint32_t i = 0; i <= ClientLineThrottle::kLinesPerWindow; ++i)
    EXPECT_EQ(test::rawExchange(kCallbackPort, get("/callback?code=c&state=forged")),
              callbackPageReply(false));
  attempt_.cancel();
  finishWait();
  log.drain();
  EXPECT_EQ(log.texts(),
            std::vector<std::string>(ClientLineThrottle::kLinesPerWindow, kRefusedLine));
}

// The browser may go to "localhost" at ::1 first: the listener is there too.
TEST_F(ListenerTest, TheCallbackComesOverEitherLoopbackAddress) {
  if (!test::ipv6LoopbackUsable())
    GTEST_SKIP() << "no IPv6 on this machine";
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    startWaitAndBrowser();
    EXPECT_EQ(test::rawExchange(kCallbackPort, get("/callback?code=c&state=forged"), address),
              callbackPageReply(false));
    EXPECT_EQ(test::rawExchange(kCallbackPort, get("/callback?code=c&state=" + kState), address),
              callbackPageReply(true));
    finishWait();
    EXPECT_TRUE(ok_);
  }
}

// Another program holding the port on either address would receive the
// browser's code: the sign-in fails before the browser opens.
TEST_F(ListenerTest, APortHeldOnEitherAddressFailsAtOnceWithoutOpeningTheBrowser) {
  std::vector<IpFamily> families{IpFamily::V4};
  if (test::ipv6LoopbackUsable())
    families.push_back(IpFamily::V6);
  for (const IpFamily family : families) {
    SCOPED_TRACE(family == IpFamily::V4 ? "127.0.0.1" : "::1");
    test::PortHolder holder(kCallbackPort, family);
    ASSERT_TRUE(holder.holding());
    std::string code;
    std::string error;
    EXPECT_FALSE(waitForCallback(attempt_, kState, kChallenge, code, error));
    EXPECT_EQ(error,
              "Port 31880 is in use (is the Tervanix desktop app signing in?). Close it and try "
              "again.");
    EXPECT_TRUE(browser_.addresses().empty());
  }
  // Nothing of the failed starts holds the port.
  test::PortHolder v4(kCallbackPort, IpFamily::V4);
  EXPECT_TRUE(v4.holding());
  if (families.size() > 1) {
    test::PortHolder v6(kCallbackPort, IpFamily::V6);
    EXPECT_TRUE(v6.holding());
  }
}

TEST_F(ListenerTest, CancelEndsTheWaitAndFreesThePort) {
  startWaitAndBrowser();
  attempt_.cancel();
  finishWait();
  EXPECT_FALSE(ok_);
  EXPECT_EQ(error_, "Sign in cancelled.");
  test::PortHolder holder(kCallbackPort);
  EXPECT_TRUE(holder.holding());
}

// Listeners that die under the wait without a cancel flag to go with it
// (what a cancel does to the sockets, alone): the wait must end on the dead
// listeners, not spin on them until the deadline.
TEST(ListenerShutDown, EndsTheWaitEvenWithoutTheCancelFlag) {
  test::TestClock clock;
  test::TestBrowser browser;
  SignInAttempt attempt(kState, "verifier", 1);
  std::atomic<bool> ended{false};
  double cpuSeconds = 0;
  std::string error;
  std::thread waiter([&] {
    std::string code;
    waitForCallback(attempt, kState, kChallenge, code, error);
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    cpuSeconds = used.tv_sec + used.tv_nsec / 1e9;
    ended = true;
  });
  ASSERT_TRUE(browser.waitForOpens(1));
  // On Windows this closes the sockets, which the attempt then closes once
  // more as the wait ends; harmless here, where nothing else opens sockets.
  for (const SocketHandle listener : attempt.listeners())
    interruptListener(listener);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!ended && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool endedByItself = ended;
  clock.advanceMillis(300000);  // ends a wait that did not end by itself
  waiter.join();
  EXPECT_TRUE(endedByItself);
  EXPECT_EQ(error, "Sign in cancelled.");
  EXPECT_LT(cpuSeconds, 0.2);
}

TEST_F(ListenerTest, CancelEndsTheWaitWhileAClientHoldsAConnection) {
  startWaitAndBrowser();
  test::RawClient connection("127.0.0.1", kCallbackPort);
  ASSERT_TRUE(connection.connected());
  ASSERT_TRUE(connection.send("GET /callback?code=x&state=" + kState));  // and nothing more
  attempt_.cancel();
  finishWait();
  EXPECT_FALSE(ok_);
  EXPECT_EQ(error_, "Sign in cancelled.");
}

TEST_F(ListenerTest, CancelBeforeTheBrowserOpensKeepsItClosed) {
  attempt_.cancel();
  std::string code;
  std::string error;
  EXPECT_FALSE(waitForCallback(attempt_, kState, kChallenge, code, error));
  EXPECT_EQ(error, "Sign in cancelled.");
  EXPECT_TRUE(browser_.addresses().empty());
}

TEST(ListenerBrowser, ABrowserThatCannotOpenEndsTheSignIn) {
  test::TestBrowser browser(false);
  SignInAttempt attempt(kState, "verifier", 1);
  std::string code;
  std::string error;
  EXPECT_FALSE(waitForCallback(attempt, kState, kChallenge, code, error));
  EXPECT_EQ(error, "Could not open the web browser for sign in.");
  EXPECT_EQ(browser.addresses().size(), 1u);
  test::PortHolder holder(kCallbackPort);
  EXPECT_TRUE(holder.holding());
}

TEST_F(ListenerTest, GivesUpFiveMinutesAfterOpeningTheBrowser) {
  test::TestClock clock;
  startWaitAndBrowser();
  // Answered from the wait loop: the deadline has been set.
  EXPECT_EQ(test::rawExchange(kCallbackPort, get("/favicon.ico")), kNotFoundReply);
  clock.advanceMillis(299999);
  // Still waiting: a request is answered and the wait goes on.
  EXPECT_EQ(test::rawExchange(kCallbackPort, get("/favicon.ico")), kNotFoundReply);
  clock.advanceMillis(1);
  finishWait();
  EXPECT_FALSE(ok_);
  EXPECT_EQ(error_, "Authentication timed out. Please try again.");
}

TEST_F(ListenerTest, TheDeadlineSurvivesTheTickCountersWrap) {
  test::TestClock clock(1700000000000LL, 0xFFFFFFFFu - 1000);
  startWaitAndBrowser();
  EXPECT_EQ(test::rawExchange(kCallbackPort, get("/favicon.ico")), kNotFoundReply);
  clock.advanceMillis(200000);  // the tick count wrapped; 100 s remain
  EXPECT_EQ(test::rawExchange(kCallbackPort, get("/favicon.ico")), kNotFoundReply);
  clock.advanceMillis(100000);
  finishWait();
  EXPECT_EQ(error_, "Authentication timed out. Please try again.");
}

}  // namespace
}  // namespace tvx
