/*
 * Checks the POSIX behaviour of the file helpers: writes replace the target through an unguessable
 * owner-only temporary file, names that are already taken are refused, files and folders owned by
 * another user are neither read nor written, and the app data folder is kept at mode 0700. Tests
 * that must hand a file to another user need root and skip without it. The mount test runs in a
 * forked child so that its mounts stay out of the parent's view.
 */
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "base/files.h"
#include "base/private_files.h"
#include "base/text.h"
#include "support/host_log.h"
#include "support/posix_test_files.h"
#include "support/scratch_folder.h"

namespace tvx {
namespace {

std::string contentOf(const std::string& path) {
  std::string out;
  // A failed read returns a marker that differs from every expected content, the empty string
  // included.
  return readWholeFile(path, out) ? out : "(unreadable)";
}

bool isLink(const std::string& path) {
  struct stat info {};
  // lstat looks at the link itself rather than at its target, and a missing path gives false.
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

TEST(WriteWholeFilePosix, FailedWriteKeepsTheLastGoodFile) {
  test::ScratchFolder folder;
  const std::string path = folder.file("sierra_auth.json");
  ASSERT_TRUE(writeWholeFile(path, "last good content"));
  // The 5000-byte content is more than the 1000-byte limit allows, so the write fails. The old
  // file must still be whole afterwards.
  test::withFileSizeLimit(1000,
                          [&] { EXPECT_FALSE(writeWholeFile(path, std::string(5000, 'n'))); });
  EXPECT_EQ(contentOf(path), "last good content");
  // No temporary file is left behind.
  EXPECT_EQ(test::entriesIn(folder.path()), 1);
}

TEST(WriteWholeFilePosix, FilesAreReadableByTheOwnerOnly) {
  test::ScratchFolder folder;
  const std::string path = folder.file("private.json");
  ASSERT_TRUE(writeWholeFile(path, "secret"));
  // 0600 means the owner can read and write and nobody else can do anything.
  EXPECT_EQ(test::modeOf(path), 0600u);
}

// Whatever stands at a name, a link to a file that does not exist yet among
// them, is never opened or created through.
TEST(PrivateFiles, CreatingRefusesWhateverStandsAtTheName) {
  struct Case {
    const char* what;
    // Puts something at the name before createPrivateFile is asked to create it.
    std::function<void(const test::ScratchFolder&, const std::string&)> plant;
  };
  const Case cases[] = {
      {"a file", [](const test::ScratchFolder&,
                    const std::string& at) { ASSERT_TRUE(writeWholeFile(at, "there")); }},
      {"a link to a file",
       [](const test::ScratchFolder& folder, const std::string& at) {
         ASSERT_EQ(::symlink(folder.file("victim").c_str(), at.c_str()), 0);
       }},
      {"a link to nothing yet",
       [](const test::ScratchFolder& folder, const std::string& at) {
         ASSERT_EQ(::symlink(folder.file("planted").c_str(), at.c_str()), 0);
       }},
      {"a folder", [](const test::ScratchFolder&,
                      const std::string& at) { ASSERT_EQ(::mkdir(at.c_str(), 0700), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScratchFolder folder;
    ASSERT_TRUE(writeWholeFile(folder.file("victim"), "untouched"));
    c.plant(folder, folder.file("name.tmp"));
    // createPrivateFile works on a name relative to an open directory descriptor.
    const int fd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Clearing errno first proves that EEXIST comes from this call.
    errno = 0;
    EXPECT_EQ(createPrivateFile(fd, "name.tmp"), -1);
    EXPECT_EQ(errno, EEXIST);
    ::close(fd);
    EXPECT_EQ(contentOf(folder.file("victim")), "untouched");
    EXPECT_FALSE(std::filesystem::exists(folder.file("planted")));
  }
}

TEST(PrivateFiles, TemporaryNamesCannotBeGuessed) {
  test::ScratchFolder folder;
  const int fd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::string first, second;
  // Both calls use the same base name, so the two returned names must differ from each other.
  const int a = createTemporaryFile(fd, "sierra_auth.json", first);
  const int b = createTemporaryFile(fd, "sierra_auth.json", second);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ::close(a);
  ::close(b);
  ::close(fd);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind("sierra_auth.json.", 0), 0u) << first;
  // The name must not contain the process id, because a name built from the pid can be predicted,
  // as the next test plants.
  EXPECT_EQ(first.find(std::to_string(::getpid())), std::string::npos) << first;
  EXPECT_EQ(test::modeOf(folder.file(first)), 0600u);
}

// Links another user could have planted where earlier versions put their
// temporary file, and at the target itself: the write replaces the target's
// link with a file of its own and sends nothing through any of them.
TEST(WriteWholeFilePosix, LinksAtTheTargetOrATemporaryNameAreNeverWrittenThrough) {
  test::ScratchFolder folder;
  const std::string path = folder.file("sierra_auth.json");
  ASSERT_TRUE(writeWholeFile(folder.file("victim"), "untouched"));
  // These are the names "<path>.<pid>.tmp" and "<path>.tmp". The target itself is also a link to
  // the victim.
  const std::string pidTemp = formatString("%s.%ld.tmp", path.c_str(), (long)::getpid());
  ASSERT_EQ(::symlink(folder.file("victim").c_str(), pidTemp.c_str()), 0);
  ASSERT_EQ(::symlink(folder.file("planted").c_str(), (path + ".tmp").c_str()), 0);
  ASSERT_EQ(::symlink(folder.file("victim").c_str(), path.c_str()), 0);

  ASSERT_TRUE(writeWholeFile(path, "secret"));
  EXPECT_FALSE(isLink(path));
  EXPECT_EQ(contentOf(path), "secret");
  EXPECT_EQ(test::modeOf(path), 0600u);
  EXPECT_EQ(contentOf(folder.file("victim")), "untouched");
  EXPECT_FALSE(std::filesystem::exists(folder.file("planted")));
  // The target, the victim and the two planted links: no temporary file stays.
  EXPECT_EQ(test::entriesIn(folder.path()), 4);
}

TEST(ReadWholeFilePosix, AFileOfAnotherUsersIsNotRead) {
  if (!test::canGiveFilesAway())
    GTEST_SKIP() << test::kNeedsRoot;
  test::ScratchFolder folder;
  ASSERT_TRUE(writeWholeFile(folder.file("allowed.txt"), "planted"));
  ASSERT_TRUE(test::giveToOtherUser(folder.file("allowed.txt")));
  std::string out = "stale";
  EXPECT_FALSE(readWholeFile(folder.file("allowed.txt"), out));
  // A refused read also empties the output.
  EXPECT_EQ(out, "");
}

// When the target cannot be replaced (here: something is mounted on it), the
// content goes into it directly, but only into a file of the user's own: a
// file another user can read gets nothing. Runs in a child process with a
// mount namespace of its own; its exit status names the first check that
// failed.
TEST(WriteWholeFilePosix, TheDirectWriteGoesOnlyIntoTheUsersOwnFile) {
  if (!test::canGiveFilesAway())
    GTEST_SKIP() << test::kNeedsRoot;
  test::ScratchFolder folder;
  const std::string path = folder.file("bridge.json");
  const std::string theirs = folder.file("theirs");
  const std::string mine = folder.file("mine");
  ASSERT_TRUE(writeWholeFile(path, "old"));
  ASSERT_TRUE(writeWholeFile(theirs, "their file"));
  ASSERT_EQ(::chmod(theirs.c_str(), 0666), 0);
  ASSERT_TRUE(test::giveToOtherUser(theirs));
  ASSERT_TRUE(writeWholeFile(mine, "my file"));
  ASSERT_EQ(::chmod(mine.c_str(), 0644), 0);

  // A child with its own mount namespace mounts files over the target. Exit code 77 means skip, 78
  // means the mounts could not be set up, and 1 to 3 name the check that failed.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Making every mount private keeps the bind mounts below from spreading back to the parent's
    // view.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      ::_exit(77);
    // The target now resolves to a file that another user owns and anyone can write, so the write
    // must fail.
    if (::mount(theirs.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
      ::_exit(78);
    if (writeWholeFile(path, "secret"))
      ::_exit(1);
    if (::umount(path.c_str()) != 0 ||
        ::mount(mine.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
      ::_exit(78);
    if (!writeWholeFile(path, "secret"))
      ::_exit(2);
    // The three entries are bridge.json, theirs and mine.
    if (test::entriesIn(folder.path()) != 3)
      ::_exit(3);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "no mount namespace of its own can be made here";
  ASSERT_NE(WEXITSTATUS(status), 78) << "could not mount a file on the target";
  EXPECT_NE(WEXITSTATUS(status), 1) << "the direct write went into another user's file";
  EXPECT_NE(WEXITSTATUS(status), 2) << "the direct write into the user's own file failed";
  EXPECT_NE(WEXITSTATUS(status), 3) << "a temporary file was left behind";
  // Given back to us, since a file of another user's is not read.
  ASSERT_EQ(::chown(theirs.c_str(), ::geteuid(), ::getegid()), 0);
  EXPECT_EQ(contentOf(theirs), "their file");
  EXPECT_EQ(contentOf(mine), "secret");
  EXPECT_EQ(test::modeOf(mine), 0600u);
  // The mounts existed only in the child, so the parent still sees the original file.
  EXPECT_EQ(contentOf(path), "old");
}

// XDG_CONFIG_HOME points at the scratch folder, so the app data folder is config/Tervanix. Members
// start in declaration order, so config exists before home reads its path.
class AppDataFolderPosix : public ::testing::Test {
 protected:
  test::ScratchFolder config;
  test::EnvironmentOverride home{"XDG_CONFIG_HOME", config.path()};
  const std::string folder = config.file("Tervanix");
};

TEST_F(AppDataFolderPosix, IsMadeAndKeptClosedToOthers) {
  EXPECT_EQ(appDataFolder(), folder);
  EXPECT_EQ(test::modeOf(folder), 0700u);
  // Loosening the mode between calls shows that each call tightens the folder back to 0700.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  EXPECT_EQ(appDataFolder(), folder);
  EXPECT_EQ(test::modeOf(folder), 0700u);
}

// Our own link to our own 0755 folder is followed without a log line, and its target is tightened
// to 0700.
TEST_F(AppDataFolderPosix, AFolderOfTheUsersReachedByTheUsersOwnLinkIsUsed) {
  ASSERT_EQ(::mkdir(config.file("elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(config.file("elsewhere").c_str(), folder.c_str()), 0);
  test::HostLog log;
  ASSERT_TRUE(writeWholeFile(appDataFilePath("bridge.json"), "mine"));
  EXPECT_EQ(contentOf(config.file("elsewhere/bridge.json")), "mine");
  EXPECT_EQ(test::modeOf(config.file("elsewhere")), 0700u);
  log.drain();
  EXPECT_TRUE(log.lines.empty());
}

// A folder that belongs to another user, or a link of theirs standing for it,
// is theirs to fill: nothing is read from it or written to it, and the log says
// why.
TEST_F(AppDataFolderPosix, AFolderOfAnotherUsersIsRefused) {
  if (!test::canGiveFilesAway())
    GTEST_SKIP() << test::kNeedsRoot;
  struct Case {
    const char* what;
    std::function<void(const std::string& real, const std::string& at)> make;
  };
  const Case cases[] = {
      {"another user's folder",
       [](const std::string&, const std::string& at) {
         ASSERT_EQ(::mkdir(at.c_str(), 0777), 0);
         ASSERT_TRUE(test::giveToOtherUser(at));
       }},
      {"another user's link to a folder of ours",
       [](const std::string& real, const std::string& at) {
         ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
         ASSERT_EQ(::symlink(real.c_str(), at.c_str()), 0);
         ASSERT_TRUE(test::giveToOtherUser(at));
       }},
      {"our link to another user's folder",
       [](const std::string& real, const std::string& at) {
         ASSERT_EQ(::mkdir(real.c_str(), 0777), 0);
         ASSERT_TRUE(test::giveToOtherUser(real));
         ASSERT_EQ(::symlink(real.c_str(), at.c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScratchFolder scratch;
    test::EnvironmentOverride home("XDG_CONFIG_HOME", scratch.path());
    const std::string at = scratch.file("Tervanix");
    c.make(scratch.file("real"), at);
    // A link to /dev/null inside the refused folder would let a read or write succeed if it went
    // through, so the false results and the link left in place show that both were refused.
    ASSERT_EQ(::symlink("/dev/null", (at + "/bridge.json").c_str()), 0);
    test::HostLog log;
    const std::string path = appDataFilePath("bridge.json");
    std::string out;
    EXPECT_FALSE(readWholeFile(path, out));
    EXPECT_FALSE(writeWholeFile(path, "secret"));
    EXPECT_TRUE(isLink(path));
    log.drain();
    // Only one line is logged for the lookup, the read and the write together, and it asks the
    // host to show the log.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text,
              "Tervanix Bridge: " + at + " belongs to another user; it is not used");
    EXPECT_TRUE(log.lines[0].show);
  }
}

}  // namespace
}  // namespace tvx
