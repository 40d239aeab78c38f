#pragma once
// Where traffic relayed by a server leaves for the internet, as a location service sees
// it. The service is asked through the server itself by the application's location
// fetch; its answer is read either as the built-in service's JSON or, when the
// configuration names a location checker, by the user's script (PLMLocationScript).
//
// Two lookups: the main screen's (the server selected in "proxy"), kept in
// serverLocation() and announced by `changed`; and
// one server's on demand, answered to a completion as a title and a description.
//
// A main-screen lookup is known by the identifier of the record its start stored: a
// newer lookup replaces the record, so an older lookup's answer is dropped.
//
// Contract: every method runs on the main queue; answers and scripts' values are moved
// there before they touch the record; completions run there. Scripts run one at a time
// on the hub's script-checker queue; one that gives no value within scriptTimeLimit
// fails the lookup (its value is dropped when it comes).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appnet/PLMServerLocationChecker.h"
#include "config/PLMIPLocationScriptChecker.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMSignal.h"
#include "platform/PLMValue.h"

class PLMConfigurationManager;
class PLMServer;

class PLMExitLocations : public std::enable_shared_from_this<PLMExitLocations> {
 public:
  using Text = std::optional<std::string>;
  // The script of a checker is not cached yet: the hub downloads it.
  using ScriptRequest = std::function<void(const std::string& scriptPath)>;
  using Completion = std::function<void(bool success, Text title, Text description)>;

  // The built-in plain-HTTP service: "country", "query", "isp", "regionName".
  static constexpr const char* kBuiltInEndpoint = "http://ip-api.com/json";
  static constexpr PLMDuration kScriptTimeLimit = std::chrono::milliseconds(500);

  // What the main screen's record is now.
  enum class State {
    Unknown,   // none, or the lookup failed
    Checking,  // a lookup runs
    Known,     // serverLocation() holds the answer
  };

  // `configuration`: whose location checkers read the answers. A null checker is the
  // application's shared one.
  static std::shared_ptr<PLMExitLocations> create(PLMConfigurationManager& configuration,
                                                  std::shared_ptr<PLMServerLocationChecker> checker,
                                                  PLMDispatchQueuePtr scriptQueue, ScriptRequest requestScript);

  // Tests point the built-in lookup at a service of their own and shorten the limit.
  void setBuiltInEndpoint(std::string url) { builtInEndpoint_ = std::move(url); }
  void setScriptTimeLimit(PLMDuration limit) { scriptTimeLimit_ = limit; }

  const std::shared_ptr<PLMServerLocation>& serverLocation() const { return serverLocation_; }
  // No location (the selection has no server): the record goes, announced as Unknown.
  void clearServerLocation();
  // A record handed in as a lookup's answer would be (tests, a record kept elsewhere):
  // stored and announced as Known.
  void setServerLocation(std::shared_ptr<PLMServerLocation> location);

  // The main screen's lookup of a server.
  void checkServerLocation(const std::shared_ptr<const PLMServer>& server);
  // One server's lookup with a checker; the record stays as it is and nothing is announced.
  void checkServerLocation(const std::shared_ptr<const PLMServer>& server, const PLMIPLocationScriptChecker& checker,
                           Completion completion);

  // A header block cut into name and value at each line's first colon (and the blanks
  // after it); the framing headers in one spelling whatever their case; later lines
  // replace earlier ones; lines without a colon are skipped.
  static PLMDictionary extractHeadersFromHeaderString(const std::string& headers);

  // The main screen's record changed (also to the same state again).
  PLMSignal<State> changed;

 private:
  PLMExitLocations(PLMConfigurationManager& configuration, std::shared_ptr<PLMServerLocationChecker> checker,
                   PLMDispatchQueuePtr scriptQueue, ScriptRequest requestScript);
  void mainLookupAnswered(const std::string& identifier, const std::optional<PLMIPLocationScriptChecker>& checker,
                          bool started, const Text& answer, const Text& relay);
  // Runs the checker's script on the answer; `done` gets its value (none on failure) on
  // the main queue, once.
  void runScript(const std::string& script, const std::string& answer, const std::string& scriptPath,
                 std::function<void(std::optional<PLMDictionary>)> done);
  // The shared checker is made by the first lookup, not by the hub's start.
  PLMServerLocationChecker& checker() const {
    return checker_ ? *checker_ : *PLMServerLocationChecker::sharedChecker();
  }
  // The current record when it is still the lookup's.
  std::shared_ptr<PLMServerLocation> current(const std::string& identifier) const;

  PLMConfigurationManager& configuration_;
  std::shared_ptr<PLMServerLocationChecker> checker_;
  PLMDispatchQueuePtr scriptQueue_;
  ScriptRequest requestScript_;
  std::string builtInEndpoint_ = kBuiltInEndpoint;
  PLMDuration scriptTimeLimit_ = kScriptTimeLimit;
  std::shared_ptr<PLMServerLocation> serverLocation_;
};
