#include "ui/screens/servers/PLMServerListActions.h"

#include "hub/PLMPolicySelections.h"
#include "ui/screens/PLMScreenTable.h"

PLMServerListActions::PLMServerListActions(PLMUIViewController& list, Stores stores, std::function<void()> redraw,
                                           std::function<PLMLatencyTests::Progress()> progress)
    : list_(list), stores_(std::move(stores)), redraw_(std::move(redraw)), progress_(std::move(progress)) {}

void PLMServerListActions::haptic(PLMUIFeedbackGenerator::Kind kind) {
  PLMUIFeedbackGenerator generator(kind);
  generator.prepare();
  generator.fire();
}

void PLMServerListActions::chooseServer(const std::string& tag) {
  if (stores_.selections->selectedTargetForProxy() == tag) return;
  haptic(PLMUIFeedbackGenerator::Kind::Selection);
  stores_.selections->selectTargetForProxy(tag);
  redraw_();
}

void PLMServerListActions::chooseMember(const std::string& member, const std::string& policy) {
  if (stores_.selections->selectedTargetForPolicy(policy) == member) return;
  haptic(PLMUIFeedbackGenerator::Kind::Selection);
  stores_.selections->selectTarget(member, policy);
  redraw_();
}

bool PLMServerListActions::testGroup(const std::string& key, bool folded) {
  return startTest(folded, [&](PLMLatencyTests::Progress progress) {
    return stores_.latency->testServerGroup(key, std::move(progress));
  });
}

bool PLMServerListActions::testPolicy(const std::string& name, bool folded) {
  return startTest(folded, [&](PLMLatencyTests::Progress progress) {
    return stores_.latency->testPolicy(name, std::move(progress));
  });
}

bool PLMServerListActions::startTest(bool folded, const std::function<bool(PLMLatencyTests::Progress)>& start) {
  const bool started = !folded && start(progress_());
  haptic(started ? PLMUIFeedbackGenerator::Kind::ImpactLight : PLMUIFeedbackGenerator::Kind::Error);
  // The headers follow whether a check runs.
  if (started) redraw_();
  return started;
}

bool PLMServerListActions::refusedWhileChecking() const {
  if (!stores_.latency->checking()) return false;
  haptic(PLMUIFeedbackGenerator::Kind::Error);
  return true;
}

void PLMServerListActions::addServer() {
  PLMOpen(list_, PLMTo::ServerEditor{});
}

void PLMServerListActions::addPolicy() {
  PLMOpen(list_, PLMTo::RegexPolicyEditor{});
}

void PLMServerListActions::showCheckHistory() {
  if (stores_.latency->checking() || stores_.latency->checkResults()->cachedServerStatusResults().empty()) return;
  PLMOpen(list_, PLMTo::CheckHistory{stores_.latency->checkResults()->history()});
}

void PLMServerListActions::showPolicyStatus() {
  PLMOpen(list_, PLMTo::PolicyStatus{});
}
