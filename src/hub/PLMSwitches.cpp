#include "hub/PLMSwitches.h"

#include "config/PLMConfigurationManager.h"
#include "foundation/PLMDefaultsKeys.h"
#include "hub/PLMTunnelCommands.h"
#include "platform/PLMLog.h"
#include "platform/PLMUserDefaults.h"

const char* const PLMSwitches::kDefaultExtraMitMHostnames = "-*.debian.org, -*.debian.net, -*.debian-security.org, *";

namespace {

bool analyzerOn(const PLMUserDefaults& group) {
  return group.hasValueForKey(kPLMSettingsHTTPAnalyzerLevel) && group.integerForKey(kPLMSettingsHTTPAnalyzerLevel) != 0;
}

}  // namespace

PLMSwitches::PLMSwitches(PLMConfigurationManager& configuration, std::shared_ptr<PLMTunnelCommands> commands)
    : configuration_(configuration), commands_(std::move(commands)) {
  auto group = PLMUserDefaults::group();
  taskEnabled_ = group->boolForKey(kPLMSettingsTaskEnabled);
  rewriteEnabled_ = group->boolForKey(kPLMSettingsRewriteEnabled);
  mitmEnabled_ = group->boolForKey(kPLMSettingsMitMEnabled);
  analyzeEnabled_ = analyzerOn(*group);
  if (auto hostnames = group->stringForKey(kPLMExtraMitMHostnames)) {
    extraMitMHostnames_ = *hostnames;
  } else {
    extraMitMHostnames_ = kDefaultExtraMitMHostnames;
    group->setObject(kPLMExtraMitMHostnames, extraMitMHostnames_);
  }
}

void PLMSwitches::setTaskEnabled(bool enabled) {
  if (enabled == taskEnabled_) return;
  taskEnabled_ = enabled;
  PLMUserDefaults::group()->setBool(kPLMSettingsTaskEnabled, enabled);
  commands_->updateTaskState(enabled, nullptr);
}

void PLMSwitches::setRewriteEnabled(bool enabled) {
  if (enabled == rewriteEnabled_) return;
  rewriteEnabled_ = enabled;
  PLMUserDefaults::group()->setBool(kPLMSettingsRewriteEnabled, enabled);
  commands_->updateRewriteState(enabled, nullptr);
  rewriteChanged.emit(enabled);
}

void PLMSwitches::setMitmEnabled(bool enabled) {
  mitmEnabled_ = enabled;
  PLMUserDefaults::group()->setBool(kPLMSettingsMitMEnabled, enabled);
  commands_->updateMitMState(enabled, nullptr);
}

void PLMSwitches::updateHTTPAnalyzerLevel(int64_t level) {
  const auto level32 = int32_t(level);
  analyzeEnabled_ = level32 != 0;
  PLMUserDefaults::group()->setInteger(kPLMSettingsHTTPAnalyzerLevel, level32);
  analyzerChanged.emit(analyzeEnabled_);
  commands_->updateHTTPAnalyzerState(level32, nullptr);
}

void PLMSwitches::setExtraMitMHostnames(const std::optional<std::string>& hostnames) {
  extraMitMHostnames_ = hostnames.value_or("");
  PLMUserDefaults::group()->setObject(kPLMExtraMitMHostnames, extraMitMHostnames_);
  commands_->updateExtraHostnames(nullptr);
}

void PLMSwitches::setHTTPProxyEnabled(bool enabled) {
  commands_->updateHTTPProxyState(enabled, nullptr);
}

void PLMSwitches::setSOCKS5ProxyEnabled(bool enabled) {
  commands_->updateSOCKS5ProxyState(enabled, nullptr);
}

void PLMSwitches::setSSProxyEnabled(bool enabled) {
  PLMUserDefaults::group()->setBool(kPLMSSProxyIsOn, enabled);
  commands_->updateSSProxyState(enabled, nullptr);
}

void PLMSwitches::updateSSProxyParams() {
  commands_->updateSSProxyParams(nullptr);
}

void PLMSwitches::setLocalProxyOpenToOtherDevices(bool open) {
  auto group = PLMUserDefaults::group();
  group->setBool(kPLMLocalProxyOpenToOtherDevices, open);
  if (group->boolForKey(kPLMHTTPProxyIsOn)) commands_->updateHTTPProxyState(true, nullptr);
  if (group->boolForKey(kPLMSOCKS5ProxyIsOn)) commands_->updateSOCKS5ProxyState(true, nullptr);
}

void PLMSwitches::updateBoundInterface(uint64_t interface) {
  commands_->updateBoundInterface(interface);
}

int64_t PLMSwitches::boundInterface() const {
  return PLMUserDefaults::group()->integerForKey(kPLMBoundInterface);
}

void PLMSwitches::setBoundInterface(int64_t interface) {
  PLMUserDefaults::group()->setInteger(kPLMBoundInterface, interface);
  updateBoundInterface(uint64_t(interface));
}

bool PLMSwitches::storedSwitch(const char* key) const {
  return PLMUserDefaults::group()->boolForKey(key);
}

void PLMSwitches::storeSwitch(const char* key, bool on) {
  PLMUserDefaults::group()->setBool(key, on);
  const std::string stored = key;
  if (stored == kPLMPreferiCloudDrive)
    syncFolderChanged.emit(on);
  else if (stored == kPLMVPNNetworkActivityIsOn)
    networkActivityChanged.emit(on);
}

bool PLMSwitches::networkActivityIsOn() const {
  return PLMUserDefaults::group()->boolForKey(kPLMVPNNetworkActivityIsOn);
}

std::optional<PLMOutboundMode> PLMSwitches::outboundMode() const {
  return plm_outboundModeFrom(configuration_.outboundMode());
}

void PLMSwitches::setOutboundMode(PLMOutboundMode mode) {
  configuration_.setOutboundMode(uint64_t(mode));
  notifyTheUpdateOfOutboundMode(mode);
}

void PLMSwitches::notifyTheUpdateOfOutboundMode(PLMOutboundMode mode) {
  commands_->updateOutboundMode(uint64_t(mode), nullptr);
}

// The hub's own setters hold the value already, so their reports announce nothing
// again; the mode, held by no one, is announced for every write.
void PLMSwitches::suiteKeyChanged(const std::string& key, const PLMValue& value) {
  auto group = PLMUserDefaults::group();
  if (key == kPLMOutboundMode) {
    const auto mode = uint64_t(uint32_t(int32_t(value.integerValue())));
    PLMLogDebug("[PLMDashboardManager] running mode changed to {}", int32_t(mode));
    outboundModeChanged.emit(plm_outboundModeFrom(mode));
  } else if (key == kPLMSettingsMitMEnabled) {
    mitmEnabled_ = group->boolForKey(key);
  } else if (key == kPLMSettingsRewriteEnabled) {
    const bool on = group->boolForKey(key);
    if (on == rewriteEnabled_) return;
    rewriteEnabled_ = on;
    rewriteChanged.emit(on);
  } else if (key == kPLMSettingsHTTPAnalyzerLevel) {
    const bool on = analyzerOn(*group);
    if (on == analyzeEnabled_) return;
    analyzeEnabled_ = on;
    analyzerChanged.emit(on);
  }
}
