#pragma once
// CPU time of processes, for the benchmarks' "CPU seconds per GiB" columns: what a
// program spent (user + system, all its threads) while it moved the bytes measured.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace plm::bench {

// User + system seconds of a running process, from /proc/PID/stat (0 when it is gone).
inline double processCPUSeconds(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  // Fields 3..15 follow the name: utime is the 14th, stime the 15th.
  for (int i = 3; i <= 15 && fields >> field; i++)
    if (i >= 14) ticks += std::stod(field);
  return ticks / double(sysconf(_SC_CLK_TCK));
}

// Seconds the host took from this virtual machine's processors since boot, all of them
// summed (/proc/stat's steal): a run during which the host took about a processor moves
// with the host, not with the code measured.
inline double hostStealSeconds() {
  std::ifstream file("/proc/stat");
  std::string cpu;
  double value = 0, steal = 0;
  file >> cpu;
  // user nice system idle iowait irq softirq steal
  for (int i = 0; i < 8 && file >> value; i++)
    if (i == 7) steal = value;
  return steal / double(sysconf(_SC_CLK_TCK));
}

// User + system seconds of this process.
inline double selfCPUSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Context switches of each thread of a process (voluntary + involuntary, from
// /proc/PID/task/TID/status), to tell how many switches and threads a unit of work took.
struct ThreadSwitches {
  std::map<int, long> byThread;
  long voluntary = 0;
  long involuntary = 0;
};

inline ThreadSwitches threadSwitches(int pid) {
  ThreadSwitches switches;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = opendir(tasks.c_str());
  if (!folder) return switches;
  while (const dirent* entry = readdir(folder)) {
    const int tid = std::atoi(entry->d_name);
    if (tid <= 0) continue;
    std::ifstream status(tasks + "/" + entry->d_name + "/status");
    long voluntary = 0, involuntary = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) voluntary = std::atol(line.c_str() + 24);
      if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) involuntary = std::atol(line.c_str() + 27);
    }
    switches.byThread[tid] = voluntary + involuntary;
    switches.voluntary += voluntary;
    switches.involuntary += involuntary;
  }
  closedir(folder);
  return switches;
}

// The threads that switched between two readings (new threads count when they switched).
inline int threadsThatRan(const ThreadSwitches& before, const ThreadSwitches& after) {
  int ran = 0;
  for (const auto& [tid, count] : after.byThread) {
    const auto was = before.byThread.find(tid);
    if (count > (was == before.byThread.end() ? 0 : was->second)) ran++;
  }
  return ran;
}

// How busy a process was over a run, as a share of one core: its CPU seconds since
// construction over the wall seconds since (above 1 only for a process of several
// threads). Started before the run and read after it.
class BusyShare {
 public:
  explicit BusyShare(int pid) : pid_(pid), cpu_(processCPUSeconds(pid)), start_(std::chrono::steady_clock::now()) {}
  double cores() const {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    return wall > 0 ? std::max(0.0, processCPUSeconds(pid_) - cpu_) / wall : 0;
  }

 private:
  int pid_;
  double cpu_;
  std::chrono::steady_clock::time_point start_;
};

// A server of one thread this busy over a run is as good as flat out: it, not the
// client before it, held the run's speed down.
constexpr double kServerPaceShare = 0.9;
constexpr const char* kServerPaceHint = "the server sets the pace";

inline bool serverSetsPace(double cores) {
  return cores >= kServerPaceShare;
}

// A table's line of a server's busy share over our side's run and over the peer's
// ("ss-server busy (cores)"), in the table's widths, and the hint under it when either
// run had the server near flat out.
inline void printServerBusy(const std::string& server, const std::string& indent, int labelWidth, int width,
                            double ours, double theirs) {
  const std::string label = indent + server + " busy (cores)";
  std::printf("%-*s %*.2f %*.2f\n", labelWidth, label.c_str(), width, ours, width, theirs);
  if (serverSetsPace(ours) || serverSetsPace(theirs))
    std::printf("%s  (%s at >= %.1f of a core in a run: %s)\n", indent.c_str(), server.c_str(), kServerPaceShare,
                kServerPaceHint);
}

// How often a process's threads hit some of the kernel's tracepoints over a stretch of
// time, counted through `perf stat` (linux-perf): started before the stretch, read
// after it. Threads it starts meanwhile are not counted. Empty when perf is missing or
// may not trace the process.
class TracepointCounts {
 public:
  TracepointCounts(int pid, const std::vector<std::string>& events) {
    char name[] = "/tmp/plm-bench-tracepoints-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return;
    ::close(fd);
    file_ = name;
    std::vector<std::string> args = {"perf", "stat", "--no-inherit", "-x", ","};
    for (const auto& event : events) {
      args.push_back("-e");
      args.push_back(event);
    }
    for (const std::string& rest : {std::string("-p"), std::to_string(pid), std::string("-o"), file_})
      args.push_back(rest);
    perf_ = fork();
    if (perf_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      // --no-inherit: the processes it starts meanwhile (a benchmark's clients) are not its.
      execvp("perf", argv.data());
      _exit(127);
    }
    // perf needs a moment to attach before the stretch begins.
    if (perf_ > 0) usleep(300000);
  }
  ~TracepointCounts() {
    stop();
    if (!file_.empty()) std::remove(file_.c_str());
  }
  TracepointCounts(const TracepointCounts&) = delete;
  TracepointCounts& operator=(const TracepointCounts&) = delete;

  // Each event perf counted, by its name (an event it could not count is left out).
  const std::map<std::string, long>& stop() {
    if (perf_ > 0) {
      kill(perf_, SIGINT);
      int status = 0;
      waitpid(perf_, &status, 0);
      perf_ = -1;
      std::ifstream out(file_);
      // CSV lines: count, unit, event, ...
      for (std::string line; std::getline(out, line);) {
        if (line.empty() || line[0] == '#') continue;
        const size_t unit = line.find(',');
        const size_t event = unit == std::string::npos ? unit : line.find(',', unit + 1);
        if (event == std::string::npos) continue;
        const size_t eventEnd = line.find(',', event + 1);
        char* end = nullptr;
        const long n = std::strtol(line.c_str(), &end, 10);
        if (end == line.c_str() || static_cast<size_t>(end - line.c_str()) != unit) continue;
        counts_[line.substr(event + 1, eventEnd == std::string::npos ? eventEnd : eventEnd - event - 1)] = n;
      }
    }
    return counts_;
  }

 private:
  pid_t perf_ = -1;
  std::string file_;
  std::map<std::string, long> counts_;
};

// The system calls a process's threads make over a stretch of time (the kernel's
// system-call tracepoint), as TracepointCounts counts them; -1 when not counted.
class SystemCallCount {
 public:
  explicit SystemCallCount(int pid) : counts_(pid, {kEvent}) {}
  long stop() {
    const auto& counts = counts_.stop();
    const auto found = counts.find(kEvent);
    return found == counts.end() ? -1 : found->second;
  }

 private:
  static constexpr const char* kEvent = "raw_syscalls:sys_enter";
  TracepointCounts counts_;
};

inline double perGiB(double seconds, double bytes) {
  return bytes > 0 ? seconds / (bytes / double(1 << 30)) : 0;
}

inline double ratio(double ours, double theirs) {
  return ours > 0 && theirs > 0 ? ours / theirs : 0;
}

// The middle value (the upper of the two middle ones for an even count), -1 for none.
inline double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace plm::bench
