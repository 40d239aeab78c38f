#pragma once
// Rules for one line of an entry section that more than one walker applies: the
// section readers, the validator and the parsers of other texts. Keeping them in one
// place is what keeps a saved text readable.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "config/PLMTaskEntry.h"
#include "entries/PLMLineRefusal.h"
#include "platform/PLMError.h"

class PLMServer;
class PLMPolicy;
class PLMDNSServer;
class PLMRemoteResource;
class PLMHTTPBackend;

namespace plm::config {

// The grammar error of a line of `section` that a parser refused: with the reason the
// parser noted, else that the section reads no such line.
PLMError refusedLineError(uint64_t section, int64_t row, std::string_view line,
                          const std::optional<PLMLineRefusal>& reason);

// Parses a line of `section` with parse() (the entry, or nullptr when refused) and
// fills `error` with the refusal and its reason.
template <class Parse>
auto parseLine(uint64_t section, int64_t row, std::string_view line, std::optional<PLMError>& error, Parse&& parse) {
  PLMLineRefusalScope scope;
  auto entry = parse();
  if (!entry) error = refusedLineError(section, row, line, scope.refusal());
  return entry;
}

// What to do with a line: take the entry, drop it silently, or fail.
template <class T>
struct LineOutcome {
  std::shared_ptr<T> entry;       // set when the line is taken
  std::optional<PLMError> error;  // set when the line fails
  bool dropped() const { return !entry && !error; }
};

struct RemoteResourceRules {
  // Lines limited by require-devices to other devices are dropped (the readers do;
  // the parsers of other texts do not).
  bool dropForOtherDevices = true;
  // [filter_remote] and [rewrite_remote] lines may not declare a policy (the validator).
  bool refuseDeclaredPolicy = false;
};

// A line of [server_remote] (4), [filter_remote] (5) or [rewrite_remote] (6). `urls`
// holds the URLs taken so far in that section.
LineOutcome<PLMRemoteResource> remoteResourceLine(uint64_t section, int64_t row, std::string_view line,
                                                  std::unordered_set<std::string>& urls, RemoteResourceRules rules);

// A [server_local] line; `tags` holds the tags taken so far.
LineOutcome<PLMServer> localServerLine(int64_t row, std::string_view line, std::unordered_set<std::string>& tags);

// A [policy] line; `names` holds the names taken so far. The row is set on the policy.
LineOutcome<PLMPolicy> policyLine(int64_t row, std::string_view line, std::unordered_set<std::string>& names);

// A DNS entry line of [dns]: it must parse, and only one doh-server line and one
// doq-server line may carry a URL list. The running platform is taken as the newest
// one, so no platform limit applies to the URLs.
struct DNSListsSeen {
  bool doh = false;
  bool doq = false;
};
LineOutcome<PLMDNSServer> dnsEntryLine(int64_t row, std::string_view line, DNSListsSeen& seen);

// A [dns] line that begins with `word` ("circumvent-ipv4-answer" or
// "circumvent-ipv6-answer"): nullopt when it is acceptable, else its error. Its value
// is the text after the first "=".
std::optional<PLMError> circumventLineError(int64_t row, std::string_view line, std::string_view word, bool& seen);

// A [task_local] line (through the scripting layer's parser; without one it fails) and
// an [http_backend] line: parsed, and dropped when limited to other devices.
LineOutcome<PLMTaskEntry> taskLine(const PLMTaskParser& parser, int64_t row, std::string_view line);
LineOutcome<PLMHTTPBackend> backendLine(int64_t row, std::string_view line);

}  // namespace plm::config
