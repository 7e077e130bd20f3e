/*
 * Tests how browser origins are admitted. `webAppSite` derives the web app's site from its https
 * redirect address. `originAdmitted` checks an Origin value against an `OriginRule` built from
 * that site and a parsed origin list. `OriginsFile` reads that list from a file, logging lines
 * that are not origins. The last test runs a `WsServer` on a loopback port to show that the file
 * is read again at each start, so an edited list takes effect after a stop and start.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "support/host_log.h"
#include "support/raw_client.h"
#include "support/scratch_folder.h"
#include "support/test_socket.h"
#include "ws/allowed_origins.h"
#include "ws/origins_file.h"
#include "ws/ws_server.h"

namespace tvx {
namespace {

TEST(OriginRule, TakesTheWebAppSiteFromTheRedirectAddressWithoutClimbingToATopLevelDomain) {
  // Only an https address with no user part gives a site; anything else gives an empty string. The
  // host is lower-cased, its final dot and port dropped, and its first label removed only when it
  // has more than two labels. So login.eu.broker.example gives eu.broker.example, while a
  // two-label host stays whole. Localhost and IP addresses, bracketed IPv6 included, are kept as
  // they are.
  const struct {
    const char* redirect;
    const char* site;
  } cases[] = {
      {"https://app.tervanix.com/auth/callback", "tervanix.com"},
      {"https://App.Tervanix.COM./auth/callback", "tervanix.com"},
      {"https://tervanix.com/auth/callback", "tervanix.com"},
      {"https://login.eu.broker.example:8443/cb", "eu.broker.example"},
      {"https://localhost:31843/auth/callback", "localhost"},
      {"https://192.168.1.20/cb", "192.168.1.20"},
      {"https://[::1]:31843/cb", "[::1]"},
      {"http://app.tervanix.com/auth/callback", ""},
      {"https://user@app.tervanix.com/cb", ""},
      {"app.tervanix.com/auth/callback", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(webAppSite(c.redirect), c.site) << c.redirect;
}

TEST(OriginRule, AdmitsTheTradersOwnAppsLoopbackPagesTheAppsSiteAndListedOriginsOnly) {
  const OriginRule rule{webAppSite("https://app.tervanix.com/auth/callback"),
                        parseOriginList("http://trader.example:8080 https://charts.example:443")};
  const struct {
    const char* origin;
    bool admitted;
  } cases[] = {
      // Programs on this computer: schemes no web site can have.
      {"file://", true},
      {"tervanix-desktop://app", true},
      {"chrome-extension://abcdefghijklmnop", true},
      // What a sandboxed frame or a page from a file sends, and no origin at all.
      {"null", false},
      {"NULL", false},
      {"", false},
      {"localhost", false},
      // Loopback pages, any port, any letter case, a final dot.
      {"http://localhost", true},
      {"http://localhost:3000", true},
      {"HTTPS://LocalHost:8443", true},
      {"http://localhost.:3000", true},
      {"http://127.0.0.1:8050", true},
      {"http://[::1]:8050", true},
      {"https://[::1]", true},
      {"http://127.0.0.2", false},
      {"http://[::2]:8050", false},
      {"http://localhost..", false},
      {"http://localhost:0", false},
      {"http://localhost:65536", false},
      {"http://localhost:", false},
      {"http://localhost/", false},
      // Names that only look like loopback.
      {"http://localhost@evil.example", false},
      {"http://evil.example@localhost", false},
      {"http://localhost.evil.example", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://[::1].evil.example", false},
      {"http://[::1]@evil.example", false},
      // The web app's site: its https pages and those of its subdomains.
      {"https://app.tervanix.com", true},
      {"https://tervanix.com", true},
      {"https://www.tervanix.com:8443", true},
      {"https://beta.app.tervanix.com", true},
      {"https://TERVANIX.COM.", true},
      {"https://app.tervanix.com:443", true},
      {"http://app.tervanix.com", false},
      {"https://tervanix.com.evil.example", false},
      {"https://eviltervanix.com", false},
      {"https://evil-tervanix.com", false},
      {"https://tervanix.com@evil.example", false},
      {"https://evil.example/.tervanix.com", false},
      {"https://evil.example#.tervanix.com", false},
      {"https://.tervanix.com", false},
      {"https://com", false},
      // Listed origins: scheme, host and port as listed, a default port or not.
      {"http://trader.example:8080", true},
      {"HTTP://Trader.Example:8080", true},
      {"http://trader.example", false},
      {"https://trader.example:8080", false},
      {"https://charts.example", true},
      {"https://charts.example:8443", false},
      {"https://evil.example", false},
  };
  // The second argument says the request carried an Origin header, so "" here is an empty header
  // value and is refused.
  for (const auto& c : cases)
    EXPECT_EQ(originAdmitted(rule, true, c.origin), c.admitted) << c.origin;
  // With no Origin header at all, the value is not consulted and the request is admitted.
  EXPECT_TRUE(originAdmitted(rule, false, "")) << "no Origin header";
}

TEST(OriginRule, AnAddressAsTheAppsSiteAdmitsOnlyItself) {
  // An address as the site is not treated as a domain: a name ending in it is refused, and so is
  // http. Any port is accepted.
  const OriginRule rule{webAppSite("https://192.168.1.20/cb"), {}};
  EXPECT_TRUE(originAdmitted(rule, true, "https://192.168.1.20:8443"));
  EXPECT_FALSE(originAdmitted(rule, true, "https://x.192.168.1.20"));
  EXPECT_FALSE(originAdmitted(rule, true, "http://192.168.1.20"));
}

TEST(OriginsFile, ReadsOneOriginALineWithCommentsAndSkipsWhatIsNoOrigin) {
  const OriginsFileLines lines = parseOriginsFile(
      "\xEF\xBB\xBF# my pages\r\n"
      "https://charts.example\r\n"
      "\r\n"
      "  http://trader.example:8080   # the old one\n"
      "https://charts.example/\n"
      "null\n"
      "\tHTTP://Desk.Example\t\n"
      "http://a.example http://b.example\n"
      "http://last.example");
  const OriginList expected = parseOriginList(
      "https://charts.example http://trader.example:8080 http://desk.example http://last.example");
  EXPECT_EQ(lines.origins, expected);
  const std::vector<std::string> notOrigins = {"https://charts.example/", "null",
                                               "http://a.example http://b.example"};
  EXPECT_EQ(lines.notOrigins, notOrigins);
}

TEST(OriginsFile, LogsALineThatIsNoOriginOnceWhileItStaysAndNamesTheFile) {
  test::ScratchFolder folder;
  const std::string path = folder.file(kOriginsFileName);
  OriginsFile file(path);
  test::HostLog log;
  // A missing file reads as an empty list.
  EXPECT_TRUE(file.read().empty()) << "no file yet";

  ASSERT_TRUE(writeWholeFile(path, "https://charts.example\nhttps://charts.example/\x1b[2J\n"));
  EXPECT_EQ(file.read(), parseOriginList("https://charts.example"));
  EXPECT_EQ(file.read(), parseOriginList("https://charts.example")) << "read again at a restart";
  // The first bad line is still present, so it is not logged again, and the repeated "null" is
  // logged only once. The escape byte appears in the log as the text \x1b.
  ASSERT_TRUE(writeWholeFile(path, "https://charts.example/\x1b[2J\nnull\nnull\n"));
  EXPECT_TRUE(file.read().empty());
  log.drain();
  const std::string skipped = "Tervanix Bridge: skipped a line of " + path +
                              " that is not an origin (scheme://host[:port]): ";
  const std::vector<std::string> expected = {skipped + "https://charts.example/\\x1b[2J",
                                             skipped + "null"};
  EXPECT_EQ(log.texts(), expected);
}

TEST(OriginsFile, LogsAFewLinesThatAreNoOriginsAndCountsTheRest) {
  test::ScratchFolder folder;
  const std::string path = folder.file(kOriginsFileName);
  std::string text;
  for (int i = 0; i < 8; ++i)
    text += "page " + std::to_string(i) + "\n";
  ASSERT_TRUE(writeWholeFile(path, text + "http://desk.example\n"));
  OriginsFile file(path);
  test::HostLog log;
  EXPECT_EQ(file.read(), parseOriginList("http://desk.example"));
  log.drain();
  // With 8 bad lines and 3 counted in the summary, `kNotOriginLinesLogged` lines are logged one by
  // one, followed by one summary line.
  ASSERT_EQ(log.texts().size(), kNotOriginLinesLogged + 1);
  EXPECT_EQ(log.texts().back(),
            "Tervanix Bridge: skipped 3 more lines of " + path + " that are not origins");
}

TEST(OriginsFile, ReadsOnlyTheLinesWithinItsFirst64KiB) {
  test::ScratchFolder folder;
  const std::string path = folder.file(kOriginsFileName);
  // A comment line that fills the file up to `bytes`.
  const auto filledTo = [](size_t bytes) {
    const std::string first = "http://first.example\n";
    // Two bytes for "# " and one for the newline make the 3, so the result is exactly `bytes`
    // long.
    return first + "# " + std::string(bytes - first.size() - 3, '-') + "\n";
  };
  OriginsFile file(path);
  test::HostLog log;
  ASSERT_TRUE(writeWholeFile(path, filledTo(kOriginsFileMaxBytes) + "http://beyond.example\n"));
  EXPECT_EQ(file.read(), parseOriginList("http://first.example"));
  // A line across the limit is not read in part.
  ASSERT_TRUE(writeWholeFile(path, filledTo(kOriginsFileMaxBytes - 9) + "http://across.example\n"));
  EXPECT_EQ(file.read(), parseOriginList("http://first.example"));
  log.drain();
  const std::string cutLine = "Tervanix Bridge: " + path +
                              " is larger than 65536 bytes; only the lines within its first "
                              "65536 bytes were read";
  // Each read of an oversized file logs the notice, so two reads give two identical lines.
  EXPECT_EQ(log.texts(), (std::vector<std::string>{cutLine, cutLine}));
}

// What a page of `origin` gets back for its upgrade request, up to the close.
std::string answerToPageOf(uint16_t port, const std::string& origin) {
  test::RawClient client("127.0.0.1", port);
  client.send("GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: " +
              std::string(test::kSampleKey) + "\r\nOrigin: " + origin + "\r\n\r\n");
  std::string answer;
  // Collects whatever arrives until the server closes the connection or the wait runs out. An
  // admitted page is not closed, so its answer is compared only by its 101 prefix.
  client.waitClosed(&answer, 2000);
  return answer;
}

TEST(OriginsFile, TheServerReadsItAgainAtEachStart) {
  test::ScratchFolder folder;
  const std::string path = folder.file(kOriginsFileName);
  const uint16_t port = test::freeLoopbackPort();
  ASSERT_NE(port, 0);
  const std::string admitted = test::switchingProtocolsFor(test::kSampleAccept);
  const std::string forbidden =
      "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  // The rule lists no origins of its own, so the file alone decides which of the two pages is
  // admitted.
  WsServer server(OriginRule{"tervanix.com", {}}, path);
  std::string error;
  ASSERT_TRUE(writeWholeFile(path, "https://desk.example\n"));
  ASSERT_TRUE(server.start(port, error)) << error;
  EXPECT_EQ(answerToPageOf(port, "https://desk.example").substr(0, admitted.size()), admitted);
  EXPECT_EQ(answerToPageOf(port, "https://other.example"), forbidden);
  server.stop();

  ASSERT_TRUE(writeWholeFile(path, "https://other.example\n"));
  // The same port is started again after `stop`, and the rewritten file now admits only the other
  // page.
  ASSERT_TRUE(server.start(port, error)) << error;
  EXPECT_EQ(answerToPageOf(port, "https://desk.example"), forbidden);
  EXPECT_EQ(answerToPageOf(port, "https://other.example").substr(0, admitted.size()), admitted);
  server.stop();
}

}  // namespace
}  // namespace tvx
