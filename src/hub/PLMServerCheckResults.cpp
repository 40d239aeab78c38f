#include "hub/PLMServerCheckResults.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "appnet/PLMContainerURLChecker.h"
#include "entries/PLMServer.h"
#include "entries/PLMURLCheckerResult.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMLog.h"

namespace {

constexpr const char* kDirect = "direct";
constexpr const char* kProxy = "proxy";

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
  const bool withProxy = std::find(policyNames.begin(), policyNames.end(), kProxy) != policyNames.end();
  if (withProxy && tag != kDirect) serverStatusResults_[tag] = record;
  for (const auto& name : policyNames)
    if (name != kProxy) policyServerStatusResults_[name][tag] = record;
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
