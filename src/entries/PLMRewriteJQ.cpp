// The jq check of the rewrite line, kept in this one function so it can move to the
// foundation's JSON-query wrapper without touching the line parser.
#include <string>

#include "entries/PLMRewrite.h"
#include "platform/PLMLog.h"

extern "C" {
#include <jq.h>
}

namespace {

// jq prints compile errors to standard error unless given a callback; the callback
// owns the message.
void dropMessage(void*, jv message) {
  jv_free(message);
}

}  // namespace

bool plm_isValidJQFilter(std::string_view filter) {
  if (filter.size() >= 2 && filter.front() == '\'' && filter.back() == '\'')
    filter = filter.substr(1, filter.size() - 2);
  if (filter.empty()) return false;
  jq_state* jq = jq_init();
  if (!jq) {
    PLMLogError("[PLMJQWrapper] jq_init failed.");
    return false;
  }
  jq_set_error_cb(jq, dropMessage, nullptr);
  std::string text(filter);
  bool compiled = jq_compile(jq, text.c_str()) != 0;
  jq_teardown(&jq);
  if (!compiled) PLMLogError("[PLMJQWrapper] jq_compile failed for jq filter: {}", text);
  return compiled;
}
