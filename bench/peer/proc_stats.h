#pragma once
// What peer_bench reads about processes and threads: CPU time in nanoseconds (the kernel's
// per-process CPU clock, and a thread's schedstat run time; /proc/<pid>/stat counts in 10 ms
// ticks, too coarse for a Redis run at 3 subscribers), resident memory, and this process's threads.
#include <dirent.h>
#include <sys/types.h>
#include <time.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace bench {

// CPU time (user + system, every thread ever run) of a whole process; 0 if it is gone.
inline double ProcessCpuNs(pid_t pid) {
  clockid_t clock;
  timespec ts;
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) return 0;
  return ts.tv_sec * 1e9 + ts.tv_nsec;
}

// CPU time of one thread of this process; 0 if it is gone.
inline double ThreadCpuNs(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns;
}

inline long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

inline std::set<pid_t> Threads() {
  std::set<pid_t> tids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') tids.insert(static_cast<pid_t>(std::atol(e->d_name)));
    closedir(d);
  }
  return tids;
}

// The CPU a run costs: the host's own (threads of this process, or whole processes) and all of it.
struct CpuProbe {
  std::vector<pid_t> hostTids, hostPids, allPids;
  struct Sample {
    double hostNs = 0, allNs = 0;
  };
  Sample take() const {
    Sample s;
    for (pid_t t : hostTids) s.hostNs += ThreadCpuNs(t);
    for (pid_t p : hostPids) s.hostNs += ProcessCpuNs(p);
    for (pid_t p : allPids) s.allNs += ProcessCpuNs(p);
    return s;
  }
};

}  // namespace bench
