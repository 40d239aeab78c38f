#pragma once
// The latency checks the screens ask the state hub for, and their results: one server
// for the server list, every member of a policy test in one batch, one server for one
// policy. The measuring is the check service's; this class decides what is checked
// against which URL, keeps the results by server tag, drops the reports of abandoned
// checks, counts the outstanding ones and files past batches (at most 9, newest first).
//
// A check is known by the birth time of the record its start stored: a report replaces
// an entry only while the store still holds an entry of that tag with that birth time,
// so emptying a store abandons every check whose entry was in it. "direct" is the tag of
// a check without a server; "proxy" names the built-in proxy policy, whose results
// stay in step with the server list's.
//
// Contract: every method runs on the main queue, and reports are moved there before
// they touch a store. Completions run on the main queue (the immediate answer of
// checkServerForPolicy without a policy runs before the call returns).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PLMServer;
class PLMURLCheckerResult;
class PLMContainerURLChecker;

// The application's latency check service, as this class uses it.
class PLMServerCheckService {
 public:
  struct Report {
    bool fastOpenSucceed = false;
    std::optional<std::string> relayAddress, HTTPResponse, TLSVersion, TLSCipher;
    double connectingTime = 0, connectedTime = 0, writeTime = 0, readTime = 0;
    std::string failure;  // why no answer came
  };
  virtual ~PLMServerCheckService() = default;
  // Checks `url` through the server (none: directly); reports exactly once, on any queue.
  virtual void checkURL(const std::string& url, const std::shared_ptr<const PLMServer>& server,
                        std::function<void(const Report& report)> completion) = 0;
  // Cancels every queued and running check; each still reports once.
  virtual void shutdownAllCheckers() = 0;

  // The application's latency checker as this service (null: the shared one).
  static std::shared_ptr<PLMServerCheckService> application(std::shared_ptr<PLMContainerURLChecker> checker = nullptr);
};

class PLMServerCheckResults : public std::enable_shared_from_this<PLMServerCheckResults> {
 public:
  using Result = std::shared_ptr<const PLMURLCheckerResult>;
  using Results = std::map<std::string, Result>;
  using Completion = std::function<void(bool success, const std::string& tag)>;
  static constexpr size_t kHistoryLength = 9;

  static std::shared_ptr<PLMServerCheckResults> create(std::shared_ptr<PLMServerCheckService> service);
  void setService(std::shared_ptr<PLMServerCheckService> service) { service_ = std::move(service); }

  // The hub's check URL, used for servers without one of their own and direct checks.
  void setServerCheckURLString(std::string url) { serverCheckURLString_ = std::move(url); }
  const std::string& serverCheckURLString() const { return serverCheckURLString_; }

  void checkServer(const std::shared_ptr<const PLMServer>& server, Completion completion);
  void checkPolicies(const std::vector<std::string>& policyNames, const std::shared_ptr<const PLMServer>& server,
                     double startDate, Completion completion);
  // checkServer:policy:withCompletionHandler:
  void checkServerForPolicy(const std::shared_ptr<const PLMServer>& server, const std::optional<std::string>& policy,
                            Completion completion);

  void cacheAllLastCheckedServerResults();
  void clearPolicyRelatedServerStatusResults();
  void cacheAllLastCheckedPolicyRelatedServerResults(const std::optional<std::string>& policy);

  // What the check history shows of one filed check: the figures (relay, connect time,
  // fast open, TLS, the test URL with its response and total times, or the failure
  // marks), the response head without trailing CR LF pairs, whether a response time
  // was measured, and when the check started.
  struct HistoryEntry {
    std::string serverTag;
    std::string figures;
    std::string response;
    bool answered = false;
    double time = 0;
  };
  using HistoryBatch = std::vector<HistoryEntry>;
  static HistoryEntry historyEntryOf(const PLMURLCheckerResult& result);
  // A batch's title: the time of its first check, "MM/dd HH:mm:ss" (empty for none).
  static std::string historyTitleOf(const HistoryBatch& batch);
  // The filed batches as history entries, newest first.
  std::vector<HistoryBatch> history() const;

  uint64_t checkingInQueue() const { return checkingInQueue_; }
  const Results& serverStatusResults() const { return serverStatusResults_; }
  const std::vector<std::vector<Result>>& cachedServerStatusResults() const { return cachedServerStatusResults_; }
  const Results& policyRelatedServerStatusResults() const { return policyRelatedServerStatusResults_; }
  const std::map<std::string, Results>& policyServerStatusResults() const { return policyServerStatusResults_; }

 private:
  explicit PLMServerCheckResults(std::shared_ptr<PLMServerCheckService> service) : service_(std::move(service)) {}
  std::string checkURLFor(const std::shared_ptr<const PLMServer>& server) const;
  // Now, or just after the last birth time handed out when the clock has not moved on.
  double freshBirthTime();
  // Runs the check; `handle` gets the report on the main queue while we exist.
  void run(const std::string& url, const std::shared_ptr<const PLMServer>& server, const std::string& tag,
           std::function<void(PLMServerCheckResults& self, const PLMServerCheckService::Report& report)> handle,
           Completion completion);

  std::shared_ptr<PLMServerCheckService> service_;
  std::string serverCheckURLString_;
  uint64_t checkingInQueue_ = 0;
  double lastBirthTime_ = 0;
  Results serverStatusResults_, policyRelatedServerStatusResults_;
  std::vector<std::vector<Result>> cachedServerStatusResults_;
  std::map<std::string, Results> policyServerStatusResults_;
};
