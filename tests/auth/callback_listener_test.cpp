#include "auth/callback_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

#include "auth/auth_core.h"
#include "auth/callback_request.h"
#include "auth/identity_provider.h"
#include "auth/support/raw_http.h"
#include "auth/support/test_browser.h"
#include "support/raw_client.h"
#include "support/test_clock.h"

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

TEST_F(ListenerTest, OtherPathsGet404AndTheCallbackStillComes) {
  startWaitAndBrowser();
  EXPECT_EQ(browser_.addresses()[0], authorizeAddress(kState, kChallenge));
  EXPECT_EQ(test::rawExchange(kCallbackPort, get("/favicon.ico")), kNotFoundReply);
  EXPECT_EQ(test::rawExchange(kCallbackPort, get("/")), kNotFoundReply);
  EXPECT_EQ(test::rawExchange(kCallbackPort, "no request line at all\r\n\r\n"), kNotFoundReply);
  EXPECT_EQ(test::rawExchange(kCallbackPort, get("/callback?code=the%2Fcode&state=" + kState)),
            callbackPageReply(true));
  finishWait();
  EXPECT_TRUE(ok_);
  EXPECT_EQ(code_, "the/code");
  EXPECT_EQ(error_, "");
  // The listener is gone with the wait: the port is free.
  test::PortHolder holder(kCallbackPort);
  EXPECT_TRUE(holder.holding());
}

TEST_F(ListenerTest, CallbacksThatFailSayWhyAndShowThePageTheCodeEarns) {
  const struct {
    std::string target;
    bool successPage;
    const char* error;
  } cases[] = {
      {"/callback?error=access_denied&error_description=User+cancelled", false, "User cancelled"},
      {"/callback?error=access_denied", false, "access_denied"},
      // Any local program can send this: it reaches the log and the window
      // as one line, its breaks shown as escapes.
      {"/callback?error=x&error_description=a%0D%0ATervanix+Bridge:+fake", false,
       "a\\r\\nTervanix Bridge: fake"},
      {"/callback", false, "No authorization code received."},
      {"/callback?code=c&state=" + kState.substr(0, 42) + "C", true,
       "Invalid state parameter. Possible CSRF attack."},
      {"/callback?code=c&state=" + kState + "C", true,
       "Invalid state parameter. Possible CSRF attack."},
      {"/callback?code=c&error=temporarily_unavailable&state=" + kState, true,
       "temporarily_unavailable"},
  };
  for (const auto& c : cases) {
    startWaitAndBrowser();
    EXPECT_EQ(test::rawExchange(kCallbackPort, get(c.target)), callbackPageReply(c.successPage))
        << c.target;
    finishWait();
    EXPECT_FALSE(ok_) << c.target;
    EXPECT_EQ(error_, c.error) << c.target;
    EXPECT_EQ(code_, "");
  }
}

TEST_F(ListenerTest, AHeadThatNeverEndsIsReadUpTo64KiB) {
  startWaitAndBrowser();
  std::string request = "GET /callback?code=big&state=" + kState + " HTTP/1.1\r\nX-Filler: ";
  request.append(70000, 'a');  // no blank line ever
  EXPECT_EQ(test::rawExchange(kCallbackPort, request), callbackPageReply(true));
  finishWait();
  EXPECT_TRUE(ok_);
  EXPECT_EQ(code_, "big");
}

TEST_F(ListenerTest, AHeadThatStopsComingIsReadAfterFiveQuietSeconds) {
  startWaitAndBrowser();
  {
    test::RawClient connection("127.0.0.1", kCallbackPort);
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send("GET /callback?error=slow HTTP/1.1\r\nHost: 127.0.0.1"));
    std::string answer;
    connection.waitClosed(&answer, 20000);
    EXPECT_EQ(answer, callbackPageReply(false));
  }
  finishWait();
  EXPECT_FALSE(ok_);
  EXPECT_EQ(error_, "slow");
}

TEST_F(ListenerTest, PortAlreadyTakenFailsAtOnceWithoutOpeningTheBrowser) {
  test::PortHolder holder(kCallbackPort);
  ASSERT_TRUE(holder.holding());
  std::string code;
  std::string error;
  EXPECT_FALSE(waitForCallback(attempt_, kState, kChallenge, code, error));
  EXPECT_EQ(error,
            "Port 31880 is in use (is the Tervanix desktop app signing in?). Close it and try "
            "again.");
  EXPECT_TRUE(browser_.addresses().empty());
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

// A listener that dies under the wait without a cancel flag to go with it
// (what a cancel does to the socket, alone): the wait must end on the dead
// listener, not spin on it until the deadline.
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
  // On Windows this closes the socket, which the attempt then closes once
  // more as the wait ends; harmless here, where nothing else opens sockets.
  interruptListener(attempt.listener());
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
