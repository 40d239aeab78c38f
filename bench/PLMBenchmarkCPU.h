#pragma once
// CPU time of processes, for the benchmarks' "CPU seconds per GiB" columns: what a
// program spent (user + system, all its threads) while it moved the bytes measured.
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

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

// User + system seconds of this process.
inline double selfCPUSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double perGiB(double seconds, double bytes) {
  return bytes > 0 ? seconds / (bytes / double(1 << 30)) : 0;
}

inline double ratio(double ours, double theirs) {
  return ours > 0 && theirs > 0 ? ours / theirs : 0;
}

}  // namespace plm::bench
