// New versions of files: complete or not at all, nothing left behind by a failed or killed
// writer, stale temporary files of dead writers removed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orin/replacing_file.h"

namespace orin {
namespace {

class ReplacingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* t = std::getenv("TMPDIR");
    dir = std::string(t && *t ? t : "/tmp") + "/orin_replace_XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    path = dir + "/data.bin";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  void put(const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
  std::string get(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Runs body in a child process and returns its exit status (or 128 + the signal).
  template <class F>
  int InChild(F body) {
    pid_t pid = fork();
    if (pid == 0) {
      body();
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  }

  std::string dir, path;
};

TEST_F(ReplacingFileTest, CommitReplacesWholeAndKeepsTheMode) {
  put(path, "old contents");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ReplacingFile f;
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(f.Write("new", 3), 0);
  EXPECT_EQ(get(path), "old contents");  // nothing visible before the commit
  ASSERT_EQ(f.Commit(), 0);
  EXPECT_EQ(get(path), "new");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names(), std::vector<std::string>{"data.bin"});
}

TEST_F(ReplacingFileTest, DiscardedOrFailedVersionsLeaveTheOldFileAndNothingElse) {
  put(path, "keep me");
  {
    ReplacingFile f;
    ASSERT_EQ(f.Open(path), 0);
    ASSERT_EQ(f.Write("half", 4), 0);
  }  // destroyed without a commit
  EXPECT_EQ(get(path), "keep me");
  EXPECT_EQ(names(), std::vector<std::string>{"data.bin"});

  // A file size limit stands in for a full disk: the write fails, the old file stays.
  int status = InChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim{100, 100};
    setrlimit(RLIMIT_FSIZE, &lim);
    ReplacingFile f;
    if (f.Open(path) != 0) _exit(2);
    std::string big(4096, 'x');
    int err = f.Write(big.data(), big.size());
    _exit(err == EFBIG || err == ENOSPC ? 0 : 3);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(get(path), "keep me");
  EXPECT_EQ(names(), std::vector<std::string>{"data.bin"});

  // Open refuses a folder in the target's place; a missing folder is the system's error.
  ReplacingFile f;
  EXPECT_EQ(f.Open(dir), EISDIR);
  EXPECT_EQ(f.Open(dir + "/no/such/file"), ENOENT);
}

TEST_F(ReplacingFileTest, AWriterKilledBeforeItsCommitLeavesNoFile) {
  put(path, "before");
  int status = InChild([&] {
    ReplacingFile f;
    if (f.Open(path) != 0) _exit(2);
    std::string chunk(1 << 20, 'k');
    f.Write(chunk.data(), chunk.size());
    raise(SIGKILL);
  });
  EXPECT_EQ(status, 128 + SIGKILL);
  EXPECT_EQ(get(path), "before");
  EXPECT_EQ(names(), std::vector<std::string>{"data.bin"});
}

TEST_F(ReplacingFileTest, TemporaryFilesOfDeadWritersAreRemovedByTheNextWriter) {
  // A dead writer: a child that has exited; its process id is gone once it is reaped.
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::string stale = path + ".tmp" + std::to_string(dead) + ".abc123";
  const std::string mine = path + ".tmp" + std::to_string(getpid()) + ".xyz789";  // a live writer
  const std::string other = dir + "/other.bin.tmp" + std::to_string(dead) + ".abc123";  // another target
  const std::string unlike = path + ".tmp" + std::to_string(dead) + ".toolong1";        // not our shape
  for (const std::string& p : {stale, mine, other, unlike}) put(p, "leftover");
  ReplacingFile f;
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(f.Write("v2", 2), 0);
  ASSERT_EQ(f.Commit(), 0);
  std::vector<std::string> left = names();
  EXPECT_EQ(std::count(left.begin(), left.end(), std::filesystem::path(stale).filename()), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), std::filesystem::path(mine).filename()), 1);
  EXPECT_EQ(std::count(left.begin(), left.end(), std::filesystem::path(other).filename()), 1);
  EXPECT_EQ(std::count(left.begin(), left.end(), std::filesystem::path(unlike).filename()), 1);
  EXPECT_EQ(get(path), "v2");
}

TEST_F(ReplacingFileTest, ASymbolicLinkSurvivesAndItsTargetIsReplaced) {
  const std::string real = dir + "/real.bin";
  put(real, "one");
  ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
  ReplacingFile f;
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(f.Write("two", 3), 0);
  ASSERT_EQ(f.Commit(), 0);
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(get(real), "two");
}

}  // namespace
}  // namespace orin
