#pragma once
// Process-wide logging. A message carries one flag; it is written when the process's
// level AND the flag is non-zero. Messages begin with "[ClassName] " by convention.
//
//   PLMLogInfo("[PLMFileManager] Purged {} temporary files.", n);
//
// Formatting happens only when the flag is enabled.
#include <fmt/core.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace plm::log {

enum Flag : int {
  kConsole = 1,
  kError = 2,
  kWarning = 4,
  kInfo = 8,
  kDebug = 16,
  kVerbose = 32,
};

enum Level : int {
  kLevelOff = 0,
  kLevelError = 3,
  kLevelWarning = 7,
  kLevelInfo = 15,
  kLevelDebug = 31,
  kLevelVerbose = 63,
  kLevelAll = -1,
};

extern std::atomic<int> gLevel;

inline bool enabled(int flag) {
  return (gLevel.load(std::memory_order_relaxed) & flag) != 0;
}
int level();
void setLevel(int level);

// The 12-character tag of a flag, e.g. "<debug>     ".
std::string_view tagForFlag(int flag);

// A sink receives every enabled message. Sinks are installed once at start-up
// (file logger in the tunnel, standard error when asked for) and live until exit.
using Sink = std::function<void(int flag, std::string_view message)>;
void addSink(Sink sink);
void removeAllSinks();

void write(int flag, std::string_view message);

}  // namespace plm::log

#define PLM_LOG_AT(flag, ...)                              \
  do {                                                     \
    if (::plm::log::enabled(flag)) {                       \
      ::plm::log::write(flag, ::fmt::format(__VA_ARGS__)); \
    }                                                      \
  } while (0)

#define PLMLogConsole(...) PLM_LOG_AT(::plm::log::kConsole, __VA_ARGS__)
#define PLMLogError(...) PLM_LOG_AT(::plm::log::kError, __VA_ARGS__)
#define PLMLogWarning(...) PLM_LOG_AT(::plm::log::kWarning, __VA_ARGS__)
#define PLMLogInfo(...) PLM_LOG_AT(::plm::log::kInfo, __VA_ARGS__)
#define PLMLogDebug(...) PLM_LOG_AT(::plm::log::kDebug, __VA_ARGS__)
#define PLMLogVerbose(...) PLM_LOG_AT(::plm::log::kVerbose, __VA_ARGS__)
