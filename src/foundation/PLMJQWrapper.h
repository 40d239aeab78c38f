#pragma once
// The only door to jq: checks whether a filter compiles and runs a filter over a JSON
// text, answering its first output as compact JSON. Each thread keeps its own jq
// states with the last few filters compiled, so calls may run on any thread at once
// and a filter applied to many bodies is compiled once per thread.
//
// jq 1.6 as Debian ships it has no allocator hook, so jq allocates from the C library
// and not from the memory pools.
#include <optional>
#include <string>
#include <string_view>

// One-time set-up (memory helper first); later calls do nothing.
void PLMJQWrapperInit();

class PLMJQWrapper {
 public:
  // JSON texts outside 1 byte to 5 MiB are not processed.
  static constexpr size_t kMaximumJSONLength = 5242880;

  // The filter's first output as compact JSON text (keys in their order); nullopt when
  // the text is empty or too long, the filter does not compile, the text is not JSON,
  // or the filter yields no valid first output. A filter written in single quotes
  // ('.a') is the same as without them.
  static std::optional<std::string> processJSON(std::string_view json, std::string_view filter);
  static bool isValidJQFilter(std::string_view filter);
};
