// orin-shdict: host, join, watch and edit a shared dictionary from the command line. The help
// text below (kHelp) is the reference of its commands, output lines and exit statuses.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include "orin/connection.h"
#include "orin/errorinfo.h"
#include "orin/orinpeer.h"
#include "orin/orinshdict.h"
#include "orin/registry.h"

using namespace orin;

namespace {

// Printed unchanged both by -h/--help in main, which wins before any other argument is checked,
// and by the help command that Command reads, which prints it under gOut.
constexpr const char* kHelp =
    "usage: orin-shdict COMMAND NAME [SERVER] [ARGUMENTS...]\n"
    "       orin-shdict -h | --help\n"
    "\n"
    "Hosts, joins, watches and edits the shared dictionary session NAME. SERVER is \"localhost\",\n"
    "a host name or address, or \"host:port\" (\"[v6 address]:port\"); without a port the\n"
    "session is found by its name among the ports hosts of this system use.\n"
    "\n"
    "Commands:\n"
    "  serve NAME                        host the session NAME on this machine, then read\n"
    "                                    commands from standard input (refused when this\n"
    "                                    machine already serves NAME)\n"
    "  join NAME SERVER [--retry SECONDS COUNT]\n"
    "                                    join the session, print its changes and read commands\n"
    "                                    from standard input\n"
    "  watch NAME SERVER [PATTERN] [--retry SECONDS COUNT]\n"
    "                                    join and print the changes of the keys matching\n"
    "                                    PATTERN (default *) as they come, until interrupted\n"
    "  put NAME SERVER KEY VALUE         join, write one item, leave\n"
    "  get NAME SERVER KEY               join, print one item (\"value KEY VALUE\"), leave\n"
    "  keys NAME SERVER [PATTERN]        join, print the keys matching PATTERN (default *), leave\n"
    "  notify NAME SERVER KEY VALUE [USER...]\n"
    "                                    join, send a notification (to the users named, else\n"
    "                                    to all), leave\n"
    "  lock NAME SERVER KEY [TIMEOUT_MS] join, ask for the lock KEY (waiting up to TIMEOUT_MS,\n"
    "                                    default 1000), print \"lock KEY 1\" or \"lock KEY 0\", leave\n"
    "\n"
    "Options:\n"
    "  -h, --help                        print this text and exit\n"
    "  --retry SECONDS COUNT             (join, watch) after a network failure, join again every SECONDS\n"
    "                                    seconds, at most COUNT times\n"
    "\n"
    "Commands read by serve and join, one a line; each answers one line (\"ok\", \"value K V\",\n"
    "\"keys ...\", \"lock K 1|0\", or \"error\" and what went wrong):\n"
    "  put K V | add K V | get K | del K | remove PATTERN | keys [PATTERN] |\n"
    "  notify K V [USER...] | lock K [TIMEOUT_MS] | unlock K | mark PATTERN MARK | unmark MARK |\n"
    "  serialize on|off | users | me | count | help | quit\n"
    "\n"
    "Lines printed by serve, join and watch as things happen:\n"
    "  started | add K V | change K V | remove K | notify K V FROM | enter USER | leave USER |\n"
    "  stopped 1|0 | failure WHAT (CODE) | ended by the host\n"
    "\n"
    "Exit status: 0 done; 1 the operation failed, was refused or found nothing (a missing key, a\n"
    "lock not granted, no matching keys, a join that failed, a session that ended); 2 wrong usage.\n";

// Serializes every write to standard output and standard error (Say, Complain, the help text).
// Printer's event lines and the answers to commands may come from different threads, and the lock
// keeps each line whole.
std::mutex gOut;
// Set only in main, just before the one Command call of put, get, keys, notify or lock, and never
// cleared afterwards.
bool gOneShot = false;  // a one-shot command's failure goes to standard error alone

// Flushes after each line so that a reader on a pipe sees every event or answer as soon as it
// happens, not when a buffer fills.
void Say(const std::string& line) {
  std::lock_guard lk(gOut);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Prefixes the program name and uses the same lock as Say, so complaints never split an event
// line.
void Complain(const std::string& line) {
  std::lock_guard lk(gOut);
  std::fprintf(stderr, "orin-shdict: %s\n", line.c_str());
  std::fflush(stderr);
}

// Strings are passed through as they are, and other kinds go through a VT_BSTR conversion (a VT_I4
// 42 gives "42"). A kind that will not convert prints as "<vt N>" with its type number, so
// printing never fails.
std::string Text(const Variant& v) {
  if (v.vt == VT_BSTR) return Utf16ToUtf8(BstrView(v.bstrVal));
  Var s;
  if (SUCCEEDED(VariantChangeType(&s, &v, 0, VT_BSTR))) return Utf16ToUtf8(BstrView(s.bstrVal));
  return "<vt " + std::to_string(v.vt) + ">";
}

// What a failed call says: the member, the component's own description, the code.
std::string Failure(HRESULT hr, const char* member) {
  ErrorReport report;
  // When no report matches hr, the description is cleared so that FailureText builds its text from
  // the member name and the code alone.
  if (!TakeErrorReport(hr, &report)) report.description.clear();
  return FailureText(hr, member, report.description);
}

// Prints the shared dictionary's events and the changes and notifications it subscribed to;
// keeps why the session failed or ended.
class Printer final : public IOrinShDictSubscriber {
 public:
  // Hands out the subscriber view for IUnknown and the subscriber IID, and the IDispatch view for
  // IDispatch and the events IID. This lets one object serve both the Subscriptions list and the
  // connection point that main advises.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IOrinShDictSubscriber) {
      *out = static_cast<IOrinShDictSubscriber*>(this);
    } else if (iid == IID_IDispatch || iid == IID__IOrinShDictEvents) {
      *out = static_cast<IDispatch*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // The counts are constants and nothing is ever deleted, so the AddRef calls in main and in
  // QueryInterface need no matching Release.
  uint32_t AddRef() override { return 2; }  // lives as long as main
  uint32_t Release() override { return 1; }
  // With no type information, callers can only reach the events by DISPID, which is what Invoke
  // switches on.
  HRESULT GetTypeInfoCount(uint32_t* n) override { *n = 0; return S_OK; }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  // The _IOrinShDictEvents side.
  HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t, DISPPARAMS* p, Variant*, EXCEPINFO*, uint32_t*) override {
    // As with any IDispatch call, rgvarg holds the arguments last-first. OnNetworkFailure
    // therefore finds its description at [2], its code at [3], and two by-reference 16-bit slots
    // at [0] and [1].
    switch (id) {
      case shdictevent::OnUserEnter: Print("enter " + Text(p->rgvarg[0])); break;
      case shdictevent::OnUserLeave: Print("leave " + Text(p->rgvarg[0])); break;
      case shdictevent::OnStart: Print("started"); break;
      case shdictevent::OnStop:
        Print(std::string("stopped ") + (p->rgvarg[0].boolVal ? "1" : "0"));
        // Only a stop that reports false marks the session as ended. Interactive and Watch poll
        // that flag and then exit with status 1.
        if (!p->rgvarg[0].boolVal) {
          std::lock_guard lk(mu_);
          ended = true;
        }
        break;
      case shdictevent::OnNetworkFailure: {
        // The description is compared as text with the peer's own host-ended message to tell an
        // orderly quit apart from a failure.
        const std::string description = Text(p->rgvarg[2]);
        // A host that quits in order says so: that is the session's end, not a failure, and
        // not worth joining again.
        if (description == Utf16ToUtf8(PeerFailureText(kPeerHostEnded))) {
          {
            std::lock_guard lk(mu_);
            hostEnded = true;
          }
          Print("ended by the host");
          break;
        }
        // The text is built from the event's code and description, with no member name.
        std::string why = FailureText(p->rgvarg[3].lVal, "", description);
        {
          std::lock_guard lk(mu_);
          // Kept so that main can say why Start failed, and so that endText can say why the
          // session ended.
          lastFailure = why;
        }
        Print("failure " + why);
        // Only when --retry was given and the component's count slot is still 0, this writes the
        // interval and the count into the by-reference slots. For example, --retry 5 3 writes 5
        // and 3.
        if (retryCount > 0 && *p->rgvarg[0].piVal == 0) {
          *p->rgvarg[1].piVal = retryInterval;
          *p->rgvarg[0].piVal = retryCount;
        }
        break;
      }
      default: break;
    }
    return S_OK;
  }
  // In quiet mode these change lines are dropped by Print. The subscription that feeds them is
  // made only for serve, join and watch.
  HRESULT OnAdd(IOrinShDict*, BSTR k, Variant v) override { Print("add " + Utf16ToUtf8(BstrView(k)) + " " + Text(v)); return S_OK; }
  HRESULT OnChange(IOrinShDict*, BSTR k, Variant v) override { Print("change " + Utf16ToUtf8(BstrView(k)) + " " + Text(v)); return S_OK; }
  HRESULT OnRemove(IOrinShDict*, BSTR k) override { Print("remove " + Utf16ToUtf8(BstrView(k))); return S_OK; }
  HRESULT OnNotify(IOrinShDict*, BSTR k, Variant v, BSTR who) override {
    std::string from = Utf16ToUtf8(BstrView(who));
    // An empty sender name is shown as "server".
    Print("notify " + Utf16ToUtf8(BstrView(k)) + " " + Text(v) + " " + (from.empty() ? "server" : from));
    return S_OK;
  }

  // These getters run on the main thread while Invoke writes the same fields from the event side,
  // hence mu_.
  bool hasEnded() {
    std::lock_guard lk(mu_);
    return ended;
  }
  std::string failure() {
    std::lock_guard lk(mu_);
    return lastFailure;
  }
  // Why the session ended, for standard error.
  std::string endText(const std::string& name) {
    std::lock_guard lk(mu_);
    // A host's orderly end takes precedence: "the host ended the session N". Otherwise the text
    // reads "the session N ended", followed by ": " and the last failure if there was one.
    if (hostEnded) return "the host ended the session " + name;
    return "the session " + name + " ended" + (lastFailure.empty() ? std::string() : ": " + lastFailure);
  }

  bool quiet = false;  // one-shot commands print their answer only
  // Filled from --retry in main and read in Invoke. A zero count means failures are only reported,
  // never retried.
  int16_t retryInterval = 0, retryCount = 0;

 private:
  // Quiet mode drops only the printing. The ended, hostEnded and lastFailure fields are still
  // updated, so a one-shot command can still report why a join failed.
  void Print(const std::string& line) {
    if (!quiet) Say(line);
  }
  // Guards ended, hostEnded and lastFailure.
  std::mutex mu_;
  bool ended = false;
  bool hostEnded = false;
  std::string lastFailure;
};

// Builds a new dictionary that has each user name as a key with a missing value, and returns it as
// an IDispatch Variant for Notify. If the dictionary cannot be created, it returns Missing, the
// same value used when no user is named.
Var UsersList(const std::vector<std::string>& users) {
  ComPtr<IDispatch> d;
  if (FAILED(CreateObject(u"ORINDICT.OrinDictionary", IID_IDispatch, d.putVoid()))) return Var::Missing();
  ComPtr<IOrinDictionary> list;
  d->QueryInterface(IID_IOrinDictionary, list.putVoid());
  for (const auto& u : users) {
    int32_t index = 0;
    list->Add(Var::Utf8(u), Var::Missing(), &index);
  }
  // detach hands the dictionary's reference over to the Var, so ComPtr releases nothing here.
  return Var::AttachDispatch(d.detach());
}

// Items are read by 1-based index up to Count and joined after the word "keys": two keys a and b
// give "keys a b" with *count set to 2. A null list gives "keys" and a count of 0.
std::string KeysText(IOrinDictionary* keys, int32_t* count = nullptr) {
  std::string out = "keys";
  int32_t n = 0;
  if (keys) keys->get_Count(&n);
  for (int32_t i = 1; i <= n; ++i) {
    Var v;
    keys->get_Item(Var::I4(i), &v);
    out += " " + Text(v);
  }
  if (count) *count = n;
  return out;
}

// What one command did: its answer line went to standard output; `failed` when it failed, was
// refused or found nothing (`why` then says so for a one-shot command's standard error).
struct Outcome {
  bool failed = false;
  std::string why;
  // Set only by the quit command. Interactive stops reading when it sees it.
  bool quit = false;
};

// The first word picks the command, and an empty or blank line returns the default Outcome with
// nothing printed. Most branches make one component call and print one line through answer, but
// quit prints nothing and help prints the whole help text.
Outcome Command(IOrinShDict* d, const std::string& line) {
  Outcome o;
  std::istringstream in(line);
  std::string cmd, a, b;
  in >> cmd;
  if (cmd.empty()) return o;
  // Returns the remainder of the line after its leading spaces, so a value may contain spaces:
  // "put k hello world" stores "hello world".
  auto rest = [&] {
    std::string r;
    std::getline(in, r);
    size_t s = r.find_first_not_of(' ');
    return s == std::string::npos ? std::string() : r.substr(s);
  };
  // A failed call answers "error" and what went wrong; else `answer`.
  auto answer = [&](HRESULT hr, const char* member, const std::string& text) {
    if (FAILED(hr)) {
      o.failed = true;
      o.why = Failure(hr, member);
      // In one-shot mode the error line is left out; main prints o.why to standard error instead.
      if (!gOneShot) Say("error " + o.why);
    } else {
      Say(text);
    }
  };
  if (cmd == "quit") {
    o.quit = true;
  } else if (cmd == "help") {
    // The help text spans many lines and is written under gOut, so event lines cannot land inside
    // it.
    std::lock_guard lk(gOut);
    std::fputs(kHelp, stdout);
    std::fflush(stdout);
  } else if (cmd == "put" || cmd == "add") {
    in >> a;
    b = rest();
    Bstr key = Bstr::FromUtf8(a);
    // put writes through the Item property. add passes the value first and the key second, the
    // order Add takes.
    if (cmd == "put") answer(d->put_Item(key.get(), Var::Utf8(b)), "Item", "ok");
    else answer(d->Add(Var::Utf8(b), key.get()), "Add", "ok");
  } else if (cmd == "get") {
    in >> a;
    Var v;
    HRESULT hr = d->get_Item(Bstr::FromUtf8(a).get(), &v);
    // The value text is built only on success, since v is unset after a failed call.
    answer(hr, "Item", SUCCEEDED(hr) ? "value " + a + " " + Text(v) : "");
  } else if (cmd == "del" || cmd == "unlock") {
    in >> a;
    // unlock and del make the same call: Remove1 of the single key K.
    answer(d->Remove1(Bstr::FromUtf8(a).get()), "Remove1", "ok");
  } else if (cmd == "remove") {
    in >> a;
    // Unlike del, remove takes a pattern and calls Remove.
    answer(d->Remove(Bstr::FromUtf8(a).get()), "Remove", "ok");
  } else if (cmd == "keys") {
    // With no pattern given, "*" is used.
    if (!(in >> a)) a = "*";
    ComPtr<IOrinDictionary> keys;
    HRESULT hr = d->get_Keys(Bstr::FromUtf8(a).get(), keys.put());
    int32_t n = 0;
    // The text is computed before answer prints it, which also yields the match count.
    std::string text = SUCCEEDED(hr) ? KeysText(keys.get(), &n) : "";
    answer(hr, "Keys", text);
    // With no match, answer has already printed a bare "keys". The outcome is still marked failed,
    // which only a one-shot command turns into exit status 1.
    if (SUCCEEDED(hr) && n == 0) {
      o.failed = true;
      o.why = "no key matches " + a;
    }
  } else if (cmd == "notify") {
    in >> a >> b;
    // Here V is a single word (unlike put's value), and each later word names one recipient.
    std::vector<std::string> users;
    for (std::string u; in >> u;) users.push_back(u);
    answer(d->Notify(Bstr::FromUtf8(a).get(), Var::Utf8(b), 1, 0, VARIANT_TRUE,
                     users.empty() ? Var::Missing() : UsersList(users)),
           "Notify", "ok");
  } else if (cmd == "lock") {
    in >> a;
    // A member's request waits for the host's answer; with 0 it would never take it.
    int32_t timeout = 0;
    // A missing or unreadable number falls back to 1000 ms. main has already rejected values below
    // -1 for the lock command line.
    if (!(in >> timeout)) timeout = 1000;
    VARIANT_BOOL got = VARIANT_FALSE;
    HRESULT hr = d->EnterCS(Bstr::FromUtf8(a).get(), timeout, &got);
    answer(hr, "EnterCS", "lock " + a + " " + (got ? "1" : "0"));
    // A call that succeeds but is not granted prints "lock K 0" and still counts as a failure.
    if (SUCCEEDED(hr) && !got) {
      o.failed = true;
      o.why = "the lock " + a + " was not granted within " + std::to_string(timeout) + " ms (another member holds it)";
    }
  } else if (cmd == "mark") {
    in >> a >> b;
    answer(d->MarkDelAtExit(Bstr::FromUtf8(a).get(), Bstr::FromUtf8(b).get()), "MarkDelAtExit", "ok");
  } else if (cmd == "unmark") {
    in >> a;
    answer(d->UnmarkDelAtExit(Bstr::FromUtf8(a).get()), "UnmarkDelAtExit", "ok");
  } else if (cmd == "serialize") {
    in >> a;
    // Any word other than on or off is refused without calling the component.
    if (a != "on" && a != "off") {
      o.failed = true;
      o.why = "serialize takes on or off";
      if (!gOneShot) Say("error " + o.why);
    } else {
      answer(d->put_SerializeWrites(ToVariantBool(a == "on")), "SerializeWrites", "ok");
    }
  } else if (cmd == "users") {
    ComPtr<IOrinDictionary> users;
    HRESULT hr = d->get_Users(users.put());
    // The word "keys" (four characters) at the front is swapped for "users": "keys u1 u2" becomes
    // "users u1 u2".
    answer(hr, "Users", SUCCEEDED(hr) ? KeysText(users.get()).replace(0, 4, "users") : "");
  } else if (cmd == "me") {
    Bstr me;
    HRESULT hr = d->get_Me(me.out());
    // An empty name for this member is shown as "server", the same convention OnNotify uses for
    // senders.
    answer(hr, "Me", "me " + (me.utf8().empty() ? std::string("server") : me.utf8()));
  } else if (cmd == "count") {
    ComPtr<IOrinDictionary> keys;
    HRESULT hr = d->get_Keys(Bstr(u"*").get(), keys.put());
    int32_t n = 0;
    // n stays 0 when the call failed, but answer then prints the error instead of the count.
    if (keys) keys->get_Count(&n);
    answer(hr, "Keys", "count " + std::to_string(n));
  } else {
    // Command words are case-sensitive, so "PUT" ends up here.
    o.failed = true;
    o.why = "unknown command \"" + cmd + "\" (help lists the commands)";
    if (!gOneShot) Say("error " + o.why);
  }
  return o;
}

// Status 2 is the wrong-usage status.
int Usage(const std::string& why) {
  std::fprintf(stderr, "orin-shdict: %s\nTry 'orin-shdict --help' for the commands and options.\n", why.c_str());
  return 2;
}

// ---- this machine's served names ----------------------------------------------------------

// A served name holds a lock on a file of its own while it runs; the file says on which port.
// The kernel drops the lock with the process, however it ends.
std::string ServeLockPath(const std::string& name) {
  // Falls back to /tmp when XDG_RUNTIME_DIR is unset or empty.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string dir = runtime && *runtime ? std::string(runtime) : "/tmp";
  // The directory is per user id, and an existing directory is left as it is.
  dir += "/orin-shdict-" + std::to_string(getuid());
  ::mkdir(dir.c_str(), 0700);
  // Hosts with another port base or address do not meet this one.
  std::string key = name;
  if (const char* base = std::getenv("ORIN_PEER_PORT")) key += std::string("@") + base;
  if (const char* addr = std::getenv("ORIN_PEER_ADDRESS")) key += std::string("@") + addr;
  std::string file;
  // Letters, digits and - _ . @ are kept, and every other byte becomes %XX in uppercase hex. "my
  // dict" becomes "my%20dict", and a '/' becomes %2F, so the name always stays one file in dir.
  for (unsigned char c : key) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '@') {
      file.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      file += hex;
    }
  }
  // For example ".../orin-shdict-1000/my%20dict.serve".
  return dir + "/" + file + ".serve";
}

// The TCP port this process listens on (the session's), from the kernel's socket tables.
int OwnListeningPort() {
  std::set<std::string> inodes;
  // Each open descriptor whose link target is "socket:[INODE]" contributes its inode number.
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(fds)) {
      char target[64];
      std::string path = std::string("/proc/self/fd/") + e->d_name;
      ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = 0;
      // Strips the "socket:[" prefix and the closing bracket.
      if (std::strncmp(target, "socket:[", 8) == 0) inodes.insert(std::string(target + 8, std::strlen(target + 8) - 1));
    }
    ::closedir(fds);
  }
  // Scans the IPv4 table, then the IPv6 table. The first listening row whose inode is one of ours
  // wins, and its local address reads ADDR:PORT with the port in hex ("00000000:1F90" gives 8080).
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream f(table);
    std::string line;
    std::getline(f, line);  // heading
    while (std::getline(f, line)) {
      std::istringstream in(line);
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      in >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      if (state != "0A" || !inodes.count(inode)) continue;  // 0A: listening
      size_t colon = local.rfind(':');
      if (colon != std::string::npos) return static_cast<int>(std::strtol(local.c_str() + colon + 1, nullptr, 16));
    }
  }
  // 0 when no listening socket was found. The record then holds 0, and the refusal message leaves
  // the port out.
  return 0;
}

// The host part of SERVER looked up as a join would: empty when it resolves, else why not.
std::string LookUpFails(const std::string& server) {
  // Drops any port: "[::1]:4000" gives "::1" and "example.org:4000" gives "example.org". Text with
  // more than one colon and no brackets, such as "::1", is kept whole as an address.
  std::string host = server;
  if (!host.empty() && host.front() == '[') {
    host = host.substr(1, host.find(']') == std::string::npos ? std::string::npos : host.find(']') - 1);
  } else if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(':') == colon) {
    host.resize(colon);
  }
  // An empty host, as in ":4000", is not checked here and is left to the join itself.
  if (host.empty()) return "";
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // No service is given: this only checks whether the name resolves.
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (found) ::freeaddrinfo(found);
  if (rc == 0) return "";
  return "cannot look up the host name \"" + host + "\": " + ::gai_strerror(rc);
}

// ---- the loops --------------------------------------------------------------------------

// Reads commands from standard input until "quit", its end, an interrupt or the session's end.
// Returns the exit status.
int Interactive(IOrinShDict* d, Printer& printer, int signals, const std::string& name) {
  // Holds bytes already read that do not yet make a complete line.
  std::string pending;
  for (;;) {
    if (printer.hasEnded()) {
      Complain(printer.endText(name));
      return 1;
    }
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
    // The 200 ms timeout makes the loop re-check hasEnded regularly. Poll errors simply go round
    // again.
    if (::poll(fds, 2, 200) <= 0) continue;
    // The signal descriptor is checked before standard input, so an interrupt wins even when input
    // is waiting.
    if (fds[1].revents & POLLIN) return 0;  // interrupted: leave in order
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {  // end of input; a last line without its newline still counts
        if (!pending.empty()) Command(d, pending);
        return 0;
      }
      pending.append(buf, static_cast<size_t>(got));
      // Handles every complete line in the buffer and strips a trailing CR. On quit it returns at
      // once, and lines still buffered are ignored.
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (Command(d, line).quit) return 0;
      }
    }
  }
}

// Prints what comes until an interrupt (status 0) or the session's end (status 1).
int Watch(Printer& printer, int signals, const std::string& name) {
  for (;;) {
    if (printer.hasEnded()) {
      Complain(printer.endText(name));
      return 1;
    }
    pollfd fd{signals, POLLIN, 0};
    // Only the signal descriptor is watched. Event lines are printed by Printer as they arrive.
    if (::poll(&fd, 1, 200) > 0 && (fd.revents & POLLIN)) return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Any -h or --help anywhere wins, even after operands: "put n s k --help" prints the help.
  for (const std::string& a : args)
    if (a == "-h" || a == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    }
  if (args.empty()) return Usage("a command is needed");
  const std::string verb = args[0];
  static const std::set<std::string> kVerbs = {"serve", "join", "watch", "put", "get", "keys", "notify", "lock"};
  if (!kVerbs.count(verb)) return Usage("unknown command \"" + verb + "\"");
  const bool serve = verb == "serve";
  // Operands after the verb: NAME, SERVER and the command's own.
  struct Shape {
    // The number of operands after the verb, counting NAME and SERVER: put needs NAME SERVER KEY
    // VALUE, so 4 and 4.
    size_t least, most;
  };
  // notify has no upper bound because each extra operand names a user.
  const Shape shape = serve              ? Shape{1, 1}
                      : verb == "join"   ? Shape{2, 2}
                      : verb == "watch"  ? Shape{2, 3}
                      : verb == "put"    ? Shape{4, 4}
                      : verb == "get"    ? Shape{3, 3}
                      : verb == "keys"   ? Shape{2, 3}
                      : verb == "notify" ? Shape{4, SIZE_MAX}
                                         : Shape{3, 4};  // lock
  Printer printer;  // outlives the dictionary, which calls it
  std::vector<std::string> operands;
  for (size_t i = 1; i < args.size(); ++i) {
    // --retry is an option only for join and watch. For other verbs it falls through to the checks
    // below.
    if (args[i] == "--retry" && (verb == "join" || verb == "watch")) {
      if (i + 2 >= args.size()) return Usage("--retry takes SECONDS and COUNT");
      char* end1 = nullptr;
      char* end2 = nullptr;
      long seconds = std::strtol(args[i + 1].c_str(), &end1, 10);
      long count = std::strtol(args[i + 2].c_str(), &end2, 10);
      // Both strings must parse in full. The range 1 to 32767 fits the int16_t fields in Printer.
      if (*end1 || *end2 || seconds < 1 || seconds > 32767 || count < 1 || count > 32767)
        return Usage("--retry takes two whole numbers from 1 to 32767");
      printer.retryInterval = static_cast<int16_t>(seconds);
      printer.retryCount = static_cast<int16_t>(count);
      i += 2;
    } else if (args[i].size() > 1 && args[i][0] == '-' && args[i] != "-" && operands.size() < 2) {
      return Usage("unknown option " + args[i]);
    } else {
      operands.push_back(args[i]);
    }
  }
  if (operands.size() < shape.least) return Usage(verb + " needs " + std::to_string(shape.least) + " operands");
  if (operands.size() > shape.most) return Usage("too many operands for " + verb);
  if (verb == "lock" && operands.size() == 4) {
    char* end = nullptr;
    long t = std::strtol(operands[3].c_str(), &end, 10);
    // -1 is allowed and anything below it is refused. Command parses the value again on its own.
    if (*end || t < -1) return Usage("TIMEOUT_MS is a whole number of milliseconds");
  }
  const std::string& name = operands[0];
  // serve has no SERVER operand, so server stays empty.
  const std::string server = serve ? std::string() : operands[1];

  if (!serve) {
    // The host name is resolved before any component is created, so an unknown host fails at once
    // with status 1.
    std::string why = LookUpFails(server);
    if (!why.empty()) {
      Complain(why);
      return 1;
    }
  }

  const bool interactive = serve || verb == "join";
  const bool watching = verb == "watch";
  // serve, join and watch read interrupts and termination as events (blocked in every thread,
  // the component's included), so the session is left in order; one-shot commands keep the
  // default, and Ctrl-C ends them at once.
  int signals = -1;
  if (interactive || watching) {
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGHUP);
    // Blocked before the component exists, because threads inherit the signal mask of the thread
    // that creates them.
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    signals = ::signalfd(-1, &stopping, SFD_CLOEXEC);
  }
  // With SIGPIPE ignored, a write to a closed pipe or socket returns an error instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);

  int serveLock = -1;
  if (serve) {
    std::string path = ServeLockPath(name);
    // If the file cannot be opened (-1), the check is skipped and serving goes ahead without a
    // lock.
    serveLock = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_NB makes a second serve of the same name refuse at once instead of waiting for the
    // first to exit.
    if (serveLock >= 0 && ::flock(serveLock, LOCK_EX | LOCK_NB) != 0) {
      char buf[64] = {};
      // Reads the "PORT PID" record that the holder writes after it starts. A missing or partial
      // record leaves zeros, which the message omits.
      ssize_t n = ::pread(serveLock, buf, sizeof buf - 1, 0);
      int port = 0, pid = 0;
      if (n > 0) std::sscanf(buf, "%d %d", &port, &pid);
      Complain("the session " + name + " is already served on this machine" +
               (port ? " on port " + std::to_string(port) : std::string()) +
               (pid ? " (process " + std::to_string(pid) + ")" : std::string()) +
               "; join it, or serve another name");
      return 1;
    }
  }

  ComPtr<IOrinShDict> d;
  HRESULT hr = CreateObject(u"ORINDICT.OrinShDict", IID_IOrinShDict, d.putVoid());
  if (FAILED(hr)) {
    // The registry's own text names the class and the command that registers it.
    const std::string why = RegistryErrorText();
    // Uses the registry's text when there is one, otherwise the code's own description.
    Complain("cannot create ORINDICT.OrinShDict: " + (why.empty() ? Failure(hr, "") : why));
    return 1;
  }
  // Only serve, join and watch print events. One-shot commands print their answer alone.
  printer.quiet = !interactive && !watching;
  ComPtr<IConnectionPointContainer> cpc;
  ComPtr<IConnectionPoint> cp;
  uint32_t cookie = 0;
  // The events tell every command why a join failed; only serve, join and watch print them.
  if (SUCCEEDED(d.As(&cpc)) && SUCCEEDED(cpc->FindConnectionPoint(IID__IOrinShDictEvents, cp.put())))
    cp->Advise(static_cast<IDispatch*>(&printer), &cookie);
  if (interactive || watching) {
    ComPtr<IOrinDictionary> patterns;
    Var me;
    me.vt = VT_UNKNOWN;
    me.punkVal = static_cast<IOrinShDictSubscriber*>(&printer);
    // The Variant carries a reference to printer, balanced here by the constant-count AddRef.
    printer.AddRef();
    // Adding a pattern to this list subscribes printer to matching keys: watch uses its PATTERN or
    // "*", and serve and join use "*".
    if (SUCCEEDED(d->get_Subscriptions(me, patterns.put()))) {
      int32_t index = 0;
      std::string pattern = watching && operands.size() > 2 ? operands[2] : "*";
      patterns->Add(Var::Utf8(pattern), Var::Missing(), &index);
    }
  }
  // serve passes Missing as the server.
  hr = d->Start(Bstr::FromUtf8(name).get(), serve ? Var::Missing() : Var::Utf8(server));
  if (SUCCEEDED(hr)) hr = d->WaitForStartOrStop();
  VARIANT_BOOL started = VARIANT_FALSE;
  // A successful wait is not taken as a successful start by itself, so IsStarted decides.
  d->get_IsStarted(&started);
  if (FAILED(hr) || !started) {
    std::string why = printer.failure();
    // The reason is chosen in order: the failure event's text, then the failed call, then the
    // no-answer text.
    if (why.empty()) why = FAILED(hr) ? Failure(hr, "Start") : "no answer within 60 seconds";
    Complain("could not " + std::string(serve ? "host" : "join") + " the session " + name +
             (serve ? std::string() : " at " + server) + ": " + why);
    d->Stop();
    if (cp) cp->Unadvise(cookie);
    return 1;
  }
  // Written only after the start, once the session's port is listening, for a later refused serve
  // to report.
  if (serve && serveLock >= 0) {
    int port = OwnListeningPort();
    std::string record = std::to_string(port) + " " + std::to_string(getpid()) + "\n";
    // Only the refusal of a second serve reads it, and it makes do without.
    if (::ftruncate(serveLock, 0) == 0) (void)!::pwrite(serveLock, record.data(), record.size(), 0);
  }

  int status = 0;
  if (interactive) {
    status = Interactive(d.get(), printer, signals, name);
  } else if (watching) {
    status = Watch(printer, signals, name);
  } else {
    gOneShot = true;
    std::string line = verb;
    // Rebuilds a Command line from the operands after NAME and SERVER: "put n s k v" becomes "put
    // k v".
    for (size_t i = 2; i < operands.size(); ++i) line += " " + operands[i];  // after NAME and SERVER
    Outcome o = Command(d.get(), line);
    if (o.failed) {
      Complain(o.why);
      status = 1;
    }
  }
  // Stops the session before unadvising, so the ending events still reach printer. Closing
  // serveLock releases its flock.
  d->Stop();
  if (cp) cp->Unadvise(cookie);
  if (serveLock >= 0) ::close(serveLock);
  return status;
}
