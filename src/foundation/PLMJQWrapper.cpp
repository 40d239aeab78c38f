#include "foundation/PLMJQWrapper.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <jq.h>
}

#include "foundation/PLMMEMHelper.h"
#include "foundation/PLMManagedData.h"
#include "platform/PLMLog.h"

namespace {

// Filters often arrive quoted for the shell: '.a'.
std::string_view strippedFilter(std::string_view filter) {
  if (filter.size() >= 1 && filter.front() == '\'' && filter.back() == '\'') {
    while (!filter.empty() && filter.front() == '\'') filter.remove_prefix(1);
    while (!filter.empty() && filter.back() == '\'') filter.remove_suffix(1);
  }
  return filter;
}

// jq reports compile errors through this callback (else it prints to standard error).
void collectError(void* slot, jv message) {
  auto* text = static_cast<std::string*>(slot);
  if (jv_get_kind(message) == JV_KIND_STRING) {
    if (!text->empty()) *text += "; ";
    *text += jv_string_value(message);
  }
  jv_free(message);
}

struct State {
  jq_state* jq = jq_init();
  std::string errors;
  State() {
    if (jq) jq_set_error_cb(jq, collectError, &errors);
  }
  ~State() {
    if (jq) jq_teardown(&jq);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

// A fresh state with `filter` compiled, or null (logged) when jq cannot make one.
std::unique_ptr<State> compiledFilter(const std::string& filter) {
  auto state = std::make_unique<State>();
  if (!state->jq) {
    PLMLogError("[PLMJQWrapper] jq_init failed.");
    return nullptr;
  }
  if (jq_compile(state->jq, filter.c_str())) return state;
  PLMLogError("[PLMJQWrapper] jq_compile failed for jq filter: {}", filter);
  PLMLogDebug("[PLMJQWrapper] {}", state->errors);
  return nullptr;
}

// Compiling (jq's builtins included) costs far more than running a filter over a
// body, and a rewrite applies one filter to many bodies: keep the last few compiled
// programs. Per thread, because a jq state and its values must stay on one thread.
class ProgramCache {
 public:
  static constexpr size_t kCapacity = 8;

  State* program(const std::string& filter) {
    for (size_t i = 0; i < entries_.size(); i++) {
      if (entries_[i].filter != filter) continue;
      std::rotate(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(i),
                  entries_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return entries_.front().state.get();
    }
    auto state = compiledFilter(filter);
    if (!state) return nullptr;
    if (entries_.size() == kCapacity) entries_.pop_back();
    entries_.insert(entries_.begin(), Entry{filter, std::move(state)});
    return entries_.front().state.get();
  }

 private:
  struct Entry {
    std::string filter;
    std::unique_ptr<State> state;
  };
  std::vector<Entry> entries_;  // most recently used first
};

ProgramCache& threadCache() {
  thread_local ProgramCache cache;
  return cache;
}

}  // namespace

void PLMJQWrapperInit() {
  static std::once_flag once;
  std::call_once(once, [] { PLMMEMHelperInit(); });
}

std::optional<std::string> PLMJQWrapper::processJSON(std::string_view json, std::string_view filter) {
  PLMJQWrapperInit();
  std::string program(strippedFilter(filter));
  if (json.empty() || json.size() > kMaximumJSONLength) return std::nullopt;
  // jq wants a NUL-free buffer of its own; the pool serves it.
  auto buffer = PLMManagedData::managedMutableDataWithBytes(json.data(), json.size());
  if (buffer.length() != json.size()) {
    PLMLogError("[PLMJQWrapper] conversion failed.");
    return std::nullopt;
  }
  State* state = threadCache().program(program);
  if (!state) return std::nullopt;
  jv input = jv_parse_sized(reinterpret_cast<const char*>(buffer.bytes()), static_cast<int>(buffer.length()));
  if (!jv_is_valid(input)) {
    jv_free(input);
    PLMLogWarning("[PLMJQWrapper] jv_parse failed for json string.");
    return std::nullopt;
  }
  // jq_start drops whatever the previous run left on the state.
  jq_start(state->jq, input, 0);
  jv first = jq_next(state->jq);
  std::optional<std::string> answer;
  if (jv_is_valid(first)) {
    jv text = jv_dump_string(first, 0);  // consumes `first`
    answer.emplace(jv_string_value(text), static_cast<size_t>(jv_string_length_bytes(jv_copy(text))));
    jv_free(text);
  } else {
    jv_free(first);
  }
  return answer;
}

bool PLMJQWrapper::isValidJQFilter(std::string_view filter) {
  PLMJQWrapperInit();
  std::string program(strippedFilter(filter));
  if (program.empty()) return false;
  return threadCache().program(program) != nullptr;
}
