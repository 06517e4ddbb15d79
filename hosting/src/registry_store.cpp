// Registry file format. UTF-8 text, one item a line, close to the platform's .reg files:
//
//   ; ORIN class registry
//   [HKEY_CLASSES_ROOT\CLSID\{63AF9775-A9C3-463D-8F98-A6A8B176C467}]
//   @="OrinBuffer Class"
//   "ThreadingModel"="Both"
//
// - Blank lines and lines starting with ';' or '#' are ignored; leading blanks are skipped, and
//   so is a byte-order mark at the start.
// - A section line "[path]" names a key by its full path: a root (long or short name) and key
//   names separated by backslashes. It creates the key and any missing parents; the key names
//   follow IsValidRegistryKeyName, so the path needs no escaping.
// - After a section, `@="text"` sets the key's default value and `"name"="text"` a named value.
//   Inside quotes \" and \\ stand for themselves and \n \r \t for line feed, carriage return
//   and tab; no other escape is valid. Nothing but blanks may follow the closing quote.
// - Repeated sections add to the same key; a later value replaces an earlier one.
// The writer emits every key as its own section, parents before children, names sorted without
// regard to case, so that empty keys survive and equal trees give equal text.
#include "orin/registry_store.h"

#include "orin/replacing_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>
#include <vector>

#include "orin/registry.h"

namespace orin {

namespace {

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

std::string LineError(int line, std::string_view what) {
  return "line " + std::to_string(line) + ": " + std::string(what);
}

std::string ErrnoText(std::string_view what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + std::strerror(err);
}

// Reads one quoted text starting at s[pos] == '"'; leaves pos after the closing quote.
bool ReadQuoted(std::string_view s, size_t& pos, std::string* out, std::string* why) {
  out->clear();
  ++pos;
  while (pos < s.size()) {
    char c = s[pos++];
    if (c == '"') return true;
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (pos >= s.size()) break;
    switch (s[pos++]) {
      case '\\': out->push_back('\\'); break;
      case '"': out->push_back('"'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      default: *why = "unknown escape sequence"; return false;
    }
  }
  *why = "missing closing quote";
  return false;
}

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
}

bool OnlyBlanks(std::string_view s) {
  return s.find_first_not_of(" \t") == std::string_view::npos;
}

// Resolves a "[path]" section to its key, creating it. Null with *why set when malformed.
RegistryKey* OpenSection(RegistryKey* tree, std::string_view path, std::string* why) {
  size_t slash = path.find('\\');
  std::string_view root = RegistryRootName(path.substr(0, slash));
  if (root.empty()) {
    *why = "unknown root key '" + std::string(path.substr(0, slash)) + "'";
    return nullptr;
  }
  RegistryKey* key = &tree->createChild(root);
  int depth = 1;
  while (slash != std::string_view::npos) {
    path = path.substr(slash + 1);
    slash = path.find('\\');
    std::string_view part = path.substr(0, slash);
    if (!IsValidRegistryKeyName(part)) {
      *why = "invalid key name '" + std::string(part) + "'";
      return nullptr;
    }
    if (++depth > kMaxRegistryDepth) {
      *why = "keys nested too deeply";
      return nullptr;
    }
    key = &key->createChild(part);
  }
  return key;
}

void FormatKey(const RegistryKey& key, std::string& path, std::string& out) {
  out += '[';
  out += path;
  out += "]\n";
  if (key.defaultValue()) {
    out += "@=";
    AppendQuoted(out, *key.defaultValue());
    out += '\n';
  }
  for (const auto& [name, value] : key.values()) {
    AppendQuoted(out, name);
    out += '=';
    AppendQuoted(out, value);
    out += '\n';
  }
  for (const auto& [name, child] : key.children()) {
    size_t mark = path.size();
    path += '\\';
    path += child->name();
    out += '\n';
    FormatKey(*child, path, out);
    path.resize(mark);
  }
}

// An open descriptor closed on scope exit.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { if (fd_ >= 0) ::close(fd_); }
  int get() const { return fd_; }
  int release() { int fd = fd_; fd_ = -1; return fd; }

 private:
  int fd_;
};

// Bumped by every write of this process, so that its own writes are never hidden from its
// cached reads by a reused inode and a coarse file clock.
std::atomic<uint64_t> gWrites{0};

struct FileIdentity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const FileIdentity& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

// Reads the whole file. A missing file gives S_FALSE with empty text.
HRESULT ReadWholeFile(const std::string& path, std::string* text, FileIdentity* id, std::string* error) {
  text->clear();
  *id = FileIdentity();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return S_FALSE;
    SetError(error, ErrnoText("cannot open registry file", path, errno));
    return REGDB_E_READREGDB;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    SetError(error, ErrnoText("cannot examine registry file", path, errno));
    return REGDB_E_READREGDB;
  }
  if (!S_ISREG(st.st_mode)) {
    SetError(error, "registry file " + path + " is not a regular file");
    return REGDB_E_READREGDB;
  }
  if (static_cast<unsigned long long>(st.st_size) > kMaxRegistryFileSize) {
    SetError(error, "registry file " + path + " is too large");
    return REGDB_E_READREGDB;
  }
  id->exists = true;
  id->dev = st.st_dev;
  id->ino = st.st_ino;
  id->size = st.st_size;
  id->mtime = st.st_mtim;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetError(error, ErrnoText("cannot read registry file", path, errno));
      return REGDB_E_READREGDB;
    }
    if (n == 0) break;
    text->append(buf, static_cast<size_t>(n));
    if (text->size() > kMaxRegistryFileSize) {
      SetError(error, "registry file " + path + " is too large");
      return REGDB_E_READREGDB;
    }
  }
  return S_OK;
}

HRESULT ParseFile(const std::string& path, const std::string& text, RegistryKey* tree, std::string* error) {
  HRESULT hr = ParseRegistryText(text, tree, error);
  if (FAILED(hr) && error) *error = "registry file " + path + " is damaged: " + *error;
  return hr;
}

std::string ParentFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// mkdir -p; the registry's own folders are private to the user.
int MakeFolders(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  std::string parent = ParentFolder(dir);
  if (parent != dir) {
    int err = MakeFolders(parent);
    if (err) return err;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

// Writes `text` as the new version of `path` (see orin/replacing_file.h): nothing of it is
// visible until it is complete and synced, and a writer killed meanwhile leaves no file behind.
HRESULT ReplaceFile(const std::string& path, const std::string& text, mode_t mode, std::string* error) {
  ReplacingFile file;
  int err = file.Open(path, static_cast<int>(mode));
  if (err) {
    SetError(error, ErrnoText("cannot create a file beside", path, err));
    return REGDB_E_WRITEREGDB;
  }
  if ((err = file.Write(text.data(), text.size())) != 0) {
    SetError(error, ErrnoText("cannot write registry file", path, err));
    return REGDB_E_WRITEREGDB;
  }
  if ((err = file.Commit()) != 0) {
    SetError(error, ErrnoText("cannot replace registry file", path, err));
    return REGDB_E_WRITEREGDB;
  }
  return S_OK;
}

// Writes go to the file a symbolic link points at, so the link itself survives.
std::string ResolveTarget(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  return path;
}

}  // namespace

HRESULT ParseRegistryText(std::string_view text, RegistryKey* tree, std::string* error) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // byte-order mark of some editors
  RegistryKey* current = nullptr;
  int lineNo = 0;
  std::string why, name, value;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) continue;
    line.remove_prefix(start);
    if (line.find('\0') != std::string_view::npos) {
      SetError(error, LineError(lineNo, "NUL byte"));
      return REGDB_E_READREGDB;
    }
    char first = line.front();
    if (first == ';' || first == '#') continue;
    if (first == '[') {
      size_t close = line.rfind(']');
      if (close == 0 || close == std::string_view::npos || !OnlyBlanks(line.substr(close + 1))) {
        SetError(error, LineError(lineNo, "malformed section line"));
        return REGDB_E_READREGDB;
      }
      current = OpenSection(tree, line.substr(1, close - 1), &why);
      if (!current) {
        SetError(error, LineError(lineNo, why));
        return REGDB_E_READREGDB;
      }
      continue;
    }
    if (first != '@' && first != '"') {
      SetError(error, LineError(lineNo, "unexpected text"));
      return REGDB_E_READREGDB;
    }
    if (!current) {
      SetError(error, LineError(lineNo, "value outside any key"));
      return REGDB_E_READREGDB;
    }
    size_t p = 0;
    bool isDefault = first == '@';
    if (isDefault) {
      p = 1;
    } else if (!ReadQuoted(line, p, &name, &why)) {
      SetError(error, LineError(lineNo, why));
      return REGDB_E_READREGDB;
    } else if (name.empty()) {
      SetError(error, LineError(lineNo, "empty value name"));
      return REGDB_E_READREGDB;
    }
    if (p >= line.size() || line[p] != '=' || p + 1 >= line.size() || line[p + 1] != '"') {
      SetError(error, LineError(lineNo, "expected =\"text\""));
      return REGDB_E_READREGDB;
    }
    p += 1;
    if (!ReadQuoted(line, p, &value, &why)) {
      SetError(error, LineError(lineNo, why));
      return REGDB_E_READREGDB;
    }
    if (!OnlyBlanks(line.substr(p))) {
      SetError(error, LineError(lineNo, "unexpected text after the value"));
      return REGDB_E_READREGDB;
    }
    if (isDefault) {
      current->setDefaultValue(value);
    } else {
      current->setValue(name, value);
    }
  }
  return S_OK;
}

std::string FormatRegistryText(const RegistryKey& tree) {
  std::string out = "; ORIN class registry. Written by the registration tools; keep the format when editing.\n";
  std::string path;
  for (const auto& [name, root] : tree.children()) {
    path = root->name();
    out += '\n';
    FormatKey(*root, path, out);
  }
  return out;
}

HRESULT ReadRegistryFile(const std::string& path, RegistryKey* tree, std::string* error) {
  std::string text;
  FileIdentity id;
  HRESULT hr = ReadWholeFile(path, &text, &id, error);
  if (hr != S_OK) return hr;
  return ParseFile(path, text, tree, error);
}

HRESULT UpdateRegistryFile(const std::string& path, const std::function<HRESULT(RegistryKey&)>& change,
                           std::string* error) {
  const std::string target = ResolveTarget(path);
  // The lock lives in its own file: the registry file itself is replaced on every write.
  int lockErr = MakeFolders(ParentFolder(target));
  Fd lock(lockErr ? -1 : ::open((target + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lockErr && lock.get() < 0) lockErr = errno;
  if (!lockErr) {
    while (::flock(lock.get(), LOCK_EX) != 0) {
      if (errno != EINTR) { lockErr = errno; break; }
    }
  }

  std::string text;
  FileIdentity id;
  HRESULT hr = ReadWholeFile(target, &text, &id, error);
  if (FAILED(hr)) return hr;
  RegistryKey tree;
  hr = ParseFile(target, text, &tree, error);
  if (FAILED(hr)) return hr;
  const std::string before = FormatRegistryText(tree);
  hr = change(tree);
  if (FAILED(hr)) return hr;
  const std::string after = FormatRegistryText(tree);
  if (after == before) return S_OK;  // e.g. unregistering what was never registered
  if (lockErr) {
    SetError(error, ErrnoText("cannot lock registry file", target, lockErr));
    return REGDB_E_WRITEREGDB;
  }
  mode_t mode = 0600;
  struct stat st;
  if (id.exists && ::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  hr = ReplaceFile(target, after, mode, error);
  gWrites.fetch_add(1);
  return hr;
}

std::string RegistryFilePath() {
  if (const char* p = std::getenv("ORIN_REGISTRY"); p && *p) return p;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') return std::string(x) + "/orin/registry";
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else {
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found) home = found->pw_dir;
  }
  return home + "/.config/orin/registry";
}

uint64_t RegistryWriteCount() { return gWrites.load(); }

HRESULT RegistrySnapshot(std::shared_ptr<const RegistryKey>* out, std::string* error) {
  struct Cache {
    std::mutex lock;
    std::string path;
    FileIdentity id;
    uint64_t writes = 0;
    std::shared_ptr<const RegistryKey> tree;
  };
  static Cache* cache = new Cache;  // never destroyed: lookups may run during exit

  const std::string path = RegistryFilePath();
  const uint64_t writes = gWrites.load();
  FileIdentity now;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    now.exists = true;
    now.dev = st.st_dev;
    now.ino = st.st_ino;
    now.size = st.st_size;
    now.mtime = st.st_mtim;
  }
  {
    std::lock_guard<std::mutex> guard(cache->lock);
    if (cache->tree && cache->path == path && cache->id == now && cache->writes == writes) {
      *out = cache->tree;
      return S_OK;
    }
  }
  std::string text;
  FileIdentity id;
  HRESULT hr = ReadWholeFile(path, &text, &id, error);
  if (FAILED(hr)) return hr;
  auto tree = std::make_shared<RegistryKey>();
  hr = ParseFile(path, text, tree.get(), error);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> guard(cache->lock);
  cache->path = path;
  cache->id = id;
  cache->writes = writes;
  cache->tree = tree;
  *out = std::move(tree);
  return S_OK;
}

}  // namespace orin
