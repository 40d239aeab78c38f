#include "hub/PLMServerCheckResults.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "appnet/PLMContainerURLChecker.h"
#include "entries/PLMServer.h"
#include "entries/PLMURLCheckerResult.h"
#include "foundation/PLMDateFormatter.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"

namespace {

constexpr const char* kDirect = "direct";
constexpr const char* kProxyPolicy = "proxy";

std::shared_ptr<PLMURLCheckerResult> recordOf(const std::string& tag, const PLMServerCheckService::Report& report,
                                              const PLMServerCheckResults::Result& entry) {
  auto record = PLMURLCheckerResult::initWithServerTag(tag);
  record->setRelayAddress(report.relayAddress);
  record->setConnectedTime(report.connectedTime);
  record->setConnectingTime(report.connectingTime);
  record->setWriteTime(report.writeTime);
  record->setReadTime(report.readTime);
  record->setFastOpenSucceed(report.fastOpenSucceed);
  record->setHTTPResponse(report.HTTPResponse);
  record->setTLSVersion(report.TLSVersion);
  record->setTLSCipher(report.TLSCipher);
  record->setFailure(report.failure);
  if (entry) {
    record->setBirthTime(entry->birthTime());
    record->setTargetURLString(entry->targetURLString());
    record->setRelayPort(entry->relayPort());
  }
  return record;
}

PLMServerCheckResults::Result entryOf(const PLMServerCheckResults::Results& store, const std::string& tag) {
  auto it = store.find(tag);
  return it == store.end() ? nullptr : it->second;
}

// Whole milliseconds of a positive span, else none.
std::optional<int64_t> milliseconds(double seconds) {
  if (seconds <= 0) return std::nullopt;
  return int64_t(seconds * 1000);
}

bool matches(const PLMServerCheckResults::Result& entry, double birthTime) {
  return entry && entry->birthTime() == birthTime;
}

class ContainerCheckService : public PLMServerCheckService {
 public:
  explicit ContainerCheckService(std::shared_ptr<PLMContainerURLChecker> checker) : checker_(std::move(checker)) {}
  void checkURL(const std::string& url, const std::shared_ptr<const PLMServer>& server,
                std::function<void(const Report& report)> completion) override {
    checker().checkURL(url, server, [completion = std::move(completion)](const PLMURLCheckerAnswer& answer) {
      Report report;
      report.fastOpenSucceed = answer.fastOpen;
      report.relayAddress = answer.relayAddress;
      report.HTTPResponse = answer.response;
      report.TLSVersion = answer.TLSVersion;
      report.TLSCipher = answer.TLSCipher;
      report.connectingTime = answer.connectingTime;
      report.connectedTime = answer.connectedTime;
      report.writeTime = answer.writeTime;
      report.readTime = answer.readTime;
      report.failure = answer.failure;
      completion(report);
    });
  }
  void shutdownAllCheckers() override { checker().shutdownAllCheckers(); }

 private:
  // The shared checker is made by the first check, not by the hub's start.
  PLMContainerURLChecker& checker() const { return checker_ ? *checker_ : *PLMContainerURLChecker::sharedChecker(); }
  std::shared_ptr<PLMContainerURLChecker> checker_;
};

}  // namespace

std::shared_ptr<PLMServerCheckService> PLMServerCheckService::application(
    std::shared_ptr<PLMContainerURLChecker> checker) {
  return std::make_shared<ContainerCheckService>(std::move(checker));
}

std::shared_ptr<PLMServerCheckResults> PLMServerCheckResults::create(std::shared_ptr<PLMServerCheckService> service) {
  return std::shared_ptr<PLMServerCheckResults>(new PLMServerCheckResults(std::move(service)));
}

double PLMServerCheckResults::freshBirthTime() {
  // Two starts within the clock's step would share a birth time, and the older check's
  // report would then pass for the newer one's.
  lastBirthTime_ = std::max(PLMDate::now().secondsSinceReferenceDate,
                            std::nextafter(lastBirthTime_, std::numeric_limits<double>::infinity()));
  return lastBirthTime_;
}

std::string PLMServerCheckResults::checkURLFor(const std::shared_ptr<const PLMServer>& server) const {
  if (server && server->serverCheckURLString() && !server->serverCheckURLString()->empty())
    return *server->serverCheckURLString();
  return serverCheckURLString_;
}

void PLMServerCheckResults::run(
    const std::string& url, const std::shared_ptr<const PLMServer>& server, const std::string& tag,
    std::function<void(PLMServerCheckResults& self, const PLMServerCheckService::Report& report)> handle,
    Completion completion) {
  std::weak_ptr<PLMServerCheckResults> weak = shared_from_this();
  auto report = [weak, tag, handle = std::move(handle),
                 completion = std::move(completion)](const PLMServerCheckService::Report& report) {
    plm_async_main([weak, tag, handle, completion, report] {
      auto self = weak.lock();
      if (!self) return;
      const double handshake = report.connectedTime - report.connectingTime;
      const double latency = report.readTime - report.writeTime;
      if (report.fastOpenSucceed)
        PLMLogDebug("[PLMDashboardManager] result({}): fast open handshake {:f} seconds, HTTP latency {:f} seconds",
                    tag, handshake > 0 ? handshake : -1.0, latency > 0 ? latency : -1.0);
      else
        PLMLogDebug("[PLMDashboardManager] result({}): handshake {:f} seconds, HTTP latency {:f} seconds", tag,
                    handshake > 0 ? handshake : -1.0, latency > 0 ? latency : -1.0);
      handle(*self, report);
      if (self->checkingInQueue_ > 0) self->checkingInQueue_--;
      completion(true, tag);
    });
  };
  if (!service_) return report(PLMServerCheckService::Report{});
  service_->checkURL(url, server, std::move(report));
}

void PLMServerCheckResults::checkServer(const std::shared_ptr<const PLMServer>& server, Completion completion) {
  checkingInQueue_++;
  const std::string tag = server->tag().value_or("");
  const std::string url = checkURLFor(server);
  auto record = PLMURLCheckerResult::initWithServerTag(tag, freshBirthTime());
  record->setRelayPort(server->port());
  record->setTargetURLString(url);
  const double birth = record->birthTime();
  serverStatusResults_[tag] = record;
  run(
      url, server, tag,
      [tag, birth](PLMServerCheckResults& self, const PLMServerCheckService::Report& report) {
        auto entry = entryOf(self.serverStatusResults_, tag);
        auto fresh = recordOf(tag, report, entry);
        if (matches(entry, birth)) self.serverStatusResults_[tag] = fresh;
      },
      std::move(completion));
}

void PLMServerCheckResults::checkPolicies(const std::vector<std::string>& policyNames,
                                          const std::shared_ptr<const PLMServer>& server, double startDate,
                                          Completion completion) {
  checkingInQueue_++;
  const std::string tag = server ? server->tag().value_or("") : kDirect;
  const std::string url = checkURLFor(server);
  auto record = PLMURLCheckerResult::initWithServerTag(tag, startDate);
  record->setRelayPort(server ? server->port() : 0);
  record->setTargetURLString(url);
  policyRelatedServerStatusResults_[tag] = record;
  const bool withProxy = std::find(policyNames.begin(), policyNames.end(), kProxyPolicy) != policyNames.end();
  if (withProxy && tag != kDirect) serverStatusResults_[tag] = record;
  for (const auto& name : policyNames)
    if (name != kProxyPolicy) policyServerStatusResults_[name][tag] = record;
  run(
      url, server, tag,
      [tag, startDate, withProxy, policyNames](PLMServerCheckResults& self,
                                               const PLMServerCheckService::Report& report) {
        auto entry = entryOf(self.policyRelatedServerStatusResults_, tag);
        const bool match = matches(entry, startDate);
        auto fresh = recordOf(tag, report, entry);
        if (match) self.policyRelatedServerStatusResults_[tag] = fresh;
        if (withProxy && tag != kDirect && match && self.serverStatusResults_.count(tag))
          self.serverStatusResults_[tag] = fresh;
        for (const auto& name : policyNames) {
          auto& map = self.policyServerStatusResults_[name];
          if (match) map[tag] = fresh;
        }
      },
      std::move(completion));
}

void PLMServerCheckResults::checkServerForPolicy(const std::shared_ptr<const PLMServer>& server,
                                                 const std::optional<std::string>& policy, Completion completion) {
  const std::string tag = server->tag().value_or("");
  if (!policy) return completion(true, tag);
  checkingInQueue_++;
  auto record = PLMURLCheckerResult::initWithServerTag(tag, freshBirthTime());
  const double birth = record->birthTime();
  policyServerStatusResults_[*policy][tag] = record;
  run(
      checkURLFor(server), server, tag,
      [tag, birth, name = *policy](PLMServerCheckResults& self, const PLMServerCheckService::Report& report) {
        auto fresh = recordOf(tag, report, nullptr);
        auto& map = self.policyServerStatusResults_[name];
        if (matches(entryOf(map, tag), birth)) map[tag] = fresh;
      },
      std::move(completion));
}

void PLMServerCheckResults::cacheAllLastCheckedServerResults() {
  if (service_) service_->shutdownAllCheckers();
  if (serverStatusResults_.empty()) return;
  if (checkingInQueue_ == 0) {
    std::vector<Result> batch;
    for (const auto& [tag, result] : serverStatusResults_) batch.push_back(result);
    std::stable_sort(batch.begin(), batch.end(),
                     [](const Result& a, const Result& b) { return a->birthTime() < b->birthTime(); });
    cachedServerStatusResults_.insert(cachedServerStatusResults_.begin(), std::move(batch));
    if (cachedServerStatusResults_.size() > kHistoryLength) cachedServerStatusResults_.resize(kHistoryLength);
  }
  serverStatusResults_.clear();
}

void PLMServerCheckResults::clearPolicyRelatedServerStatusResults() {
  policyRelatedServerStatusResults_.clear();
  policyServerStatusResults_.clear();
}

void PLMServerCheckResults::cacheAllLastCheckedPolicyRelatedServerResults(const std::optional<std::string>& policy) {
  if (!policy) return;
  auto it = policyServerStatusResults_.find(*policy);
  if (it != policyServerStatusResults_.end()) it->second.clear();
}

PLMServerCheckResults::HistoryEntry PLMServerCheckResults::historyEntryOf(const PLMURLCheckerResult& r) {
  HistoryEntry e{.serverTag = r.serverTag().value_or(""), .time = r.birthTime()};
  std::string& t = e.figures;
  const std::string relay = r.relayAddress().value_or("");
  if (relay.empty())
    t = "n/a, ";
  else if (PLMIPHelper::isIPv6Address(relay))
    t = "[" + relay + "]:" + std::to_string(r.relayPort()) + ", ";
  else
    t = relay + ":" + std::to_string(r.relayPort()) + ", ";
  const auto connect = milliseconds(r.connectedTime() - r.connectingTime());
  t += connect ? std::to_string(*connect) + " ms" : "- ms";
  if (r.isFastOpenSucceed()) t += ", fast-open";
  // Two crosses when not even the connection was made.
  const std::string failed = connect ? "\u2715" : "\u2715  \u2715";
  const std::string url = r.targetURLString().value_or("");
  if (!url.empty()) {
    if (r.TLSVersion()) t += "\n" + *r.TLSVersion() + " " + r.TLSCipher().value_or("");
    t += "\n" + url + ", ";
    if (auto response = milliseconds(r.readTime() - r.writeTime())) {
      t += std::to_string(*response) + " ms\n--- " +
           std::to_string(int64_t((r.readTime() - r.connectingTime()) * 1000)) + " ms ---";
      e.answered = true;
    } else {
      t += "- ms\n--- " + failed + " ---";
    }
  } else {
    t += "\n--- " + failed + " ---";
  }
  std::string head = r.HTTPResponse().value_or("");
  while (head.size() >= 2 && head.compare(head.size() - 2, 2, "\r\n") == 0) head.resize(head.size() - 2);
  e.response = std::move(head);
  return e;
}

std::string PLMServerCheckResults::historyTitleOf(const HistoryBatch& batch) {
  if (batch.empty()) return "";
  static const PLMDateFormatter formatter("MM/dd HH:mm:ss", "en_GB");
  return plm_uppercase(formatter.stringFromDate(PLMDate{batch.front().time}));
}

std::vector<PLMServerCheckResults::HistoryBatch> PLMServerCheckResults::history() const {
  std::vector<HistoryBatch> out;
  for (const auto& batch : cachedServerStatusResults_) {
    HistoryBatch entries;
    for (const auto& result : batch)
      if (result) entries.push_back(historyEntryOf(*result));
    out.push_back(std::move(entries));
  }
  return out;
}
