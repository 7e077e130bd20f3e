#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "auth/credential_store.h"
#include "base/files.h"
#include "base/text.h"
#include "support/host_log.h"
#include "support/posix_test_files.h"
#include "support/scratch_folder.h"

namespace tvx {
namespace {

// Points XDG_DATA_HOME, where the key is kept, somewhere else for one test.
class DataHome : public test::EnvironmentOverride {
 public:
  explicit DataHome(const std::string& path) : EnvironmentOverride("XDG_DATA_HOME", path) {}
};

class CredentialStorePosixTest : public ::testing::Test {
 protected:
  void SetUp() override { deleteCredentials(); }
  void TearDown() override { deleteCredentials(); }

  static AuthTokens tokens(const std::string& access) {
    AuthTokens t;
    t.accessToken = access;
    t.refreshToken = "refresh";
    t.email = "trader@example.com";
    t.expiresUtc = 1700000000;
    return t;
  }

  static std::string loadedAccess() {
    AuthTokens loaded;
    std::string error;
    return loadCredentials(loaded, error) ? loaded.accessToken : "(none: " + error + ")";
  }
};

using test::modeOf;

TEST_F(CredentialStorePosixTest, FileAndKeyArePrivateAndApart) {
  test::ScratchFolder data;
  DataHome home(data.path());
  ASSERT_TRUE(saveCredentials(tokens("a1")));
  const std::string key = data.path() + "/Tervanix/credential.key";
  EXPECT_EQ(modeOf(credentialFilePath()), 0600u);
  EXPECT_EQ(modeOf(key), 0600u);
  EXPECT_EQ(modeOf(data.path() + "/Tervanix"), 0700u);
  std::string keyBytes;
  ASSERT_TRUE(readWholeFile(key, keyBytes));
  EXPECT_EQ(keyBytes.size(), 32u);
  // Nothing key-like beside the credential file.
  std::string none;
  EXPECT_FALSE(readWholeFile(appDataFilePath("credential.key"), none));
  // A second save reuses the key.
  ASSERT_TRUE(saveCredentials(tokens("a2")));
  std::string again;
  ASSERT_TRUE(readWholeFile(key, again));
  EXPECT_EQ(again, keyBytes);
  EXPECT_EQ(loadedAccess(), "a2");
}

TEST_F(CredentialStorePosixTest, AFileWithoutItsKeyCannotBeOpened) {
  test::ScratchFolder data;
  DataHome home(data.path());
  ASSERT_TRUE(saveCredentials(tokens("a1")));
  // As on another machine: same file, no key.
  ASSERT_TRUE(deleteFile(data.path() + "/Tervanix/credential.key"));
  EXPECT_EQ(loadedAccess(),
            "(none: stored credentials could not be decrypted; please sign in again)");
  // A new sign-in makes a new key and works again.
  ASSERT_TRUE(saveCredentials(tokens("a2")));
  EXPECT_EQ(loadedAccess(), "a2");
}

// A key that is not exactly the user's private file may be known to others: it
// opens nothing, so the trader signs in again, and that sign-in's save puts a
// new key in its place (a link is replaced itself; what it points to is left).
TEST_F(CredentialStorePosixTest, AKeyThatIsNotTheUsersPrivateFileIsRefusedAndReplaced) {
  struct Case {
    const char* what;
    bool needsRoot;
    std::function<void(const std::string& key, const std::string& elsewhere)> spoil;
  };
  const Case cases[] = {
      {"others can read it", false,
       [](const std::string& key, const std::string&) {
         ASSERT_EQ(::chmod(key.c_str(), 0604), 0);
       }},
      {"others can write it", false,
       [](const std::string& key, const std::string&) {
         ASSERT_EQ(::chmod(key.c_str(), 0602), 0);
       }},
      {"its group can read it", false,
       [](const std::string& key, const std::string&) {
         ASSERT_EQ(::chmod(key.c_str(), 0640), 0);
       }},
      {"a link to a good key", false,
       [](const std::string& key, const std::string& elsewhere) {
         ASSERT_EQ(::rename(key.c_str(), elsewhere.c_str()), 0);
         ASSERT_EQ(::symlink(elsewhere.c_str(), key.c_str()), 0);
       }},
      {"another user's", true,
       [](const std::string& key, const std::string&) { ASSERT_TRUE(test::giveToOtherUser(key)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !test::canGiveFilesAway()) {
      std::printf("skipped \"%s\": %s\n", c.what, test::kNeedsRoot);
      continue;
    }
    test::ScratchFolder data;
    DataHome home(data.path());
    ASSERT_TRUE(saveCredentials(tokens("a1")));
    const std::string key = data.path() + "/Tervanix/credential.key";
    std::string oldKey;
    ASSERT_TRUE(readWholeFile(key, oldKey));
    c.spoil(key, data.file("elsewhere.key"));
    EXPECT_EQ(loadedAccess(),
              "(none: stored credentials could not be decrypted; please sign in again)");

    test::HostLog log;
    ASSERT_TRUE(saveCredentials(tokens("a2")));
    log.drain();
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(loadedAccess(), "a2");
    struct stat info {};
    ASSERT_EQ(::lstat(key.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string newKey;
    ASSERT_TRUE(readWholeFile(key, newKey));
    EXPECT_EQ(newKey.size(), 32u);
    EXPECT_NE(newKey, oldKey);
    // Nothing is written through the link, nor left behind.
    std::string linked;
    if (readWholeFile(data.file("elsewhere.key"), linked)) {
      EXPECT_EQ(linked, oldKey);
    }
    EXPECT_EQ(test::entriesIn(data.path() + "/Tervanix"), 1);
  }
}

// The folders that hold the credential file and its key must be the user's
// own: in another user's, the credential is neither stored nor read, with the
// store's usual texts after the line that says why.
TEST_F(CredentialStorePosixTest, FoldersOfAnotherUsersAreRefused) {
  if (!test::canGiveFilesAway())
    GTEST_SKIP() << test::kNeedsRoot;
  {
    test::ScratchFolder data;
    DataHome home(data.path());
    const std::string folder = data.path() + "/Tervanix";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    ASSERT_TRUE(test::giveToOtherUser(folder));
    test::HostLog log;
    EXPECT_FALSE(saveCredentials(tokens("a1")));
    log.drain();
    EXPECT_EQ(
        log.texts(),
        (std::vector<std::string>{
            "Tervanix Bridge: " + folder + " belongs to another user; it is not used",
            formatString("Tervanix Bridge: failed to protect auth tokens (error %d)", EPERM)}));
    EXPECT_EQ(modeOf(folder), 0777u);  // not ours to close
  }
  {
    test::ScratchFolder config;
    test::EnvironmentOverride settings("XDG_CONFIG_HOME", config.path());
    const std::string folder = config.file("Tervanix");
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_TRUE(test::giveToOtherUser(folder));
    test::HostLog log;
    EXPECT_FALSE(saveCredentials(tokens("a2")));
    EXPECT_EQ(loadedAccess(), "(none: )");
    log.drain();
    const std::string why =
        "Tervanix Bridge: " + folder + " belongs to another user; it is not used";
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{
                  why, "Tervanix Bridge: failed to write " + folder + "/sierra_auth.json", why}));
  }
}

TEST_F(CredentialStorePosixTest, FailedSavesKeepTheLastGoodFile) {
  test::ScratchFolder data;
  ASSERT_TRUE(saveCredentials(tokens("good")));
  std::string good;
  ASSERT_TRUE(readWholeFile(credentialFilePath(), good));

  {
    // The protector cannot reach its key folder.
    ASSERT_TRUE(writeWholeFile(data.file("not-a-folder"), "x"));
    DataHome home(data.file("not-a-folder"));
    test::HostLog log;
    EXPECT_FALSE(saveCredentials(tokens("new")));
    log.drain();
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text,
              formatString("Tervanix Bridge: failed to protect auth tokens (error %d)", ENOTDIR));
    EXPECT_TRUE(log.lines[0].show);
  }
  {
    // The write cannot happen: the disk is full.
    test::HostLog log;
    test::withFileSizeLimit(100, [] { EXPECT_FALSE(saveCredentials(tokens("new"))); });
    log.drain();
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, "Tervanix Bridge: failed to write " + credentialFilePath());
    EXPECT_TRUE(log.lines[0].show);
  }
  std::string after;
  ASSERT_TRUE(readWholeFile(credentialFilePath(), after));
  EXPECT_EQ(after, good);
  EXPECT_EQ(loadedAccess(), "good");
}

}  // namespace
}  // namespace tvx
