#include "orin/replacing_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <unordered_set>

namespace orin {

namespace {

std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The permission bits a plain create would give: the process umask applied to 0666. Read from
// /proc, since asking umask() changes it for every thread meanwhile.
mode_t PlainCreateMode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(0666 & ~std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  return 0644;
}

constexpr char kMarker[] = ".tmp";
constexpr size_t kRandomChars = 6;

std::string TemporaryName(const std::string& target) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}() ^ (static_cast<uint64_t>(::getpid()) << 32)};
  std::string name = target + kMarker + std::to_string(::getpid()) + ".";
  for (size_t i = 0; i < kRandomChars; ++i) name.push_back(kChars[rng() % (sizeof kChars - 1)]);
  return name;
}

// The writer's process id when entry is a temporary name of base, else 0.
pid_t WriterOf(const std::string& entry, const std::string& base) {
  const std::string prefix = base + kMarker;
  if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return 0;
  size_t i = prefix.size();
  pid_t pid = 0;
  size_t digits = 0;
  for (; i < entry.size() && entry[i] >= '0' && entry[i] <= '9' && digits < 10; ++i, ++digits)
    pid = pid * 10 + (entry[i] - '0');
  if (digits == 0 || i >= entry.size() || entry[i] != '.' || entry.size() - i - 1 != kRandomChars) return 0;
  return pid;
}

}  // namespace

void RemoveStaleReplacements(const std::string& path) {
  const std::string dir = ParentOf(path), base = NameOf(path);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const pid_t me = ::getpid();
  while (dirent* e = ::readdir(d)) {
    pid_t writer = WriterOf(e->d_name, base);
    if (writer <= 0 || writer == me) continue;
    if (::kill(writer, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

ReplacingFile::~ReplacingFile() { Discard(); }

void ReplacingFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!named_.empty()) ::unlink(named_.c_str());
  named_.clear();
}

int ReplacingFile::Open(const std::string& path, int newFileMode) {
  Discard();
  target_ = path;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) target_ = buf;
  }
  // Leftovers are rare (a writer has to die between two system calls of its commit), so each
  // folder is looked through once per process: a folder of many files written one after another
  // is not read again for every write.
  {
    static std::mutex m;
    static std::unordered_set<std::string> looked;
    std::string dir = ParentOf(target_);
    bool first;
    {
      std::lock_guard g(m);
      first = looked.insert(dir).second;
    }
    if (first) RemoveStaleReplacements(target_);
  }
  mode_t mode;
  if (::stat(target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    mode = st.st_mode & 07777;
  } else {
    mode = newFileMode >= 0 ? static_cast<mode_t>(newFileMode) : PlainCreateMode();
  }
  fd_ = ::open(ParentOf(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    // No nameless files here: a named one from the start.
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
      std::string name = TemporaryName(target_);
      fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd_ >= 0) named_ = name;
      else if (errno != EEXIST) return errno;
    }
    if (fd_ < 0) return EEXIST;
  }
  if (::fchmod(fd_, mode) != 0) {
    int err = errno;
    Discard();
    return err;
  }
  return 0;
}

int ReplacingFile::Write(const void* data, size_t size) {
  if (fd_ < 0) return EBADF;
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ENOSPC;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int ReplacingFile::Commit() {
  if (fd_ < 0) return EBADF;
  auto fail = [&](int err) {
    Discard();
    return err;
  };
  if (::fsync(fd_) != 0) return fail(errno);
  if (named_.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; named_.empty(); ++attempt) {
      std::string name = TemporaryName(target_);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) named_ = name;
      else if (errno != EEXIST || attempt == 100) return fail(errno);
    }
  }
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(errno);
  if (::rename(named_.c_str(), target_.c_str()) != 0) return fail(errno);
  named_.clear();
  // The rename is durable only once the folder is: best effort, the new file is in place.
  int dir = ::open(ParentOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return 0;
}

}  // namespace orin
