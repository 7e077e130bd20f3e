#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "auth/credential_store.h"
#include "base/files.h"
#include "base/text.h"
#include "support/host_log.h"
#include "support/scratch_folder.h"

namespace tvx {
namespace {

// Points XDG_DATA_HOME somewhere else for one test and puts it back.
class DataHome {
 public:
  explicit DataHome(const std::string& path) {
    const char* old = std::getenv("XDG_DATA_HOME");
    had_ = old != nullptr;
    if (had_)
      old_ = old;
    setenv("XDG_DATA_HOME", path.c_str(), 1);
  }
  ~DataHome() {
    if (had_)
      setenv("XDG_DATA_HOME", old_.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
  }

 private:
  bool had_ = false;
  std::string old_;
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

mode_t modeOf(const std::string& path) {
  struct stat info = {};
  if (::stat(path.c_str(), &info) != 0)
    return 0;
  return info.st_mode & 0777;
}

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

TEST_F(CredentialStorePosixTest, AKeyThatIsALinkIsRefused) {
  test::ScratchFolder data;
  DataHome home(data.path());
  ASSERT_TRUE(saveCredentials(tokens("a1")));
  const std::string key = data.path() + "/Tervanix/credential.key";
  ASSERT_EQ(::rename(key.c_str(), data.file("elsewhere.key").c_str()), 0);
  ASSERT_EQ(::symlink(data.file("elsewhere.key").c_str(), key.c_str()), 0);
  test::HostLog log;
  EXPECT_FALSE(saveCredentials(tokens("a2")));
  log.drain();
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text,
            formatString("Tervanix Bridge: failed to protect auth tokens (error %d)", ELOOP));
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
    // The write cannot happen: a folder stands where the temporary file goes.
    const std::string temp =
        formatString("%s.%ld.tmp", credentialFilePath().c_str(), static_cast<long>(::getpid()));
    ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
    test::HostLog log;
    EXPECT_FALSE(saveCredentials(tokens("new")));
    ::rmdir(temp.c_str());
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
